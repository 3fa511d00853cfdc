// Drives vt in relay mode with the official TypeScript SDK's v2 client over stdio, in one of its
// version-negotiation modes: "legacy" (its default, an initialize handshake), "auto" (a
// server/discover probe first) or a pinned revision such as "2026-07-28". Lists the tools,
// calls `tool` with `arguments`, calls `tap` with no arguments (a failed call) and the unknown
// tool `fly`, and prints what came back as one JSON object.
// Usage: node sdk2_client.mjs <vt> <mode> <tool> <arguments as JSON>
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";

const [vt, mode, tool, args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: vt, args: [], env: { ...process.env } });
const versionNegotiation =
  mode === "legacy" ? undefined : { mode: mode === "auto" ? "auto" : { pin: mode } };
const client = new Client({ name: "vt-sdk2-test", version: "1.0.0" }, { versionNegotiation });

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const called = await client.callTool({ name: tool, arguments: JSON.parse(args) });
  const failed = await client.callTool({ name: "tap", arguments: {} });
  let unknown;
  try {
    await client.callTool({ name: "fly", arguments: {} });
    unknown = "no error";
  } catch (error) {
    unknown = { code: error.code, message: error.message };
  }
  console.log(JSON.stringify({
    version: client.getNegotiatedProtocolVersion(),
    server: client.getServerVersion(),
    tools: tools.map((t) => t.name),
    content: called.content,
    isError: called.isError ?? false,
    failed: { content: failed.content, isError: failed.isError ?? false },
    unknown,
  }));
  await client.close();
} catch (error) {
  console.error(`MCP client failed: ${error.stack ?? error}`);
  process.exit(1);
}
