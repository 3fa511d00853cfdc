// Drives vt in relay mode with the official TypeScript MCP SDK's stdio client: initialize,
// list the tools, call one, and print what came back as one JSON object.
// Usage: node sdk_client.mjs <vt> <tool> <arguments as JSON>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [vt, tool, args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: vt, args: [], env: { ...process.env } });
const client = new Client({ name: "vt-sdk-test", version: "1.0.0" });

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const result = await client.callTool({ name: tool, arguments: JSON.parse(args) });
  console.log(JSON.stringify({
    server: client.getServerVersion(),
    tools: tools.map((t) => t.name),
    content: result.content,
    isError: result.isError ?? false,
  }));
  await client.close();
} catch (error) {
  console.error(`MCP client failed: ${error.stack ?? error}`);
  process.exit(1);
}
