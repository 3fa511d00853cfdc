// Starts the installed vt from the Debian host snippets of the docs, as an MCP host does, with
// the official TypeScript SDK's stdio client: the snippet's command and arguments, and its env
// over the SDK's default environment, taken from this process's own, which the caller clears.
// The snippet's /home/me becomes this user's home folder, as the docs tell the reader to do.
//
// EXPECT "app": each server lists the app's tools, opens Settings and takes a picture of the
// screen (a JPEG), and vt says nothing on standard error.
// EXPECT "none": no app can be started; the first server only (each waits vt's ten seconds): the
// connection fails, and vt's standard error says why it could not start the app before its last
// line, "Vantorel is not running and could not be opened."
//
// Prints one line per server, "FAIL ..." for each failure; exits 1 on any.
// Usage: node host_snippets.mjs ROOT HOME EXPECT PAGE...
//   ROOT: the folder the packages are installed under, put before the snippet's /usr/bin/vt
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [root, home, expect, ...pages] = process.argv.slice(2);
const failures = [];
const fail = (where, what) => failures.push(`${where}: ${what}`);

// The Debian servers of a page's ```json blocks: those whose command is /usr/bin/vt.
function debianServers(page) {
  const text = readFileSync(page, "utf8");
  const found = [];
  for (const match of text.matchAll(/^```json\n(.*?)^```$/gms)) {
    const line = text.slice(0, match.index).split("\n").length;
    const config = JSON.parse(match[1]);
    for (const form of ["mcpServers", "servers"])
      for (const [name, server] of Object.entries(config[form] ?? {}))
        if (server.command === "/usr/bin/vt")
          found.push({ where: `${basename(page)}:${line} ${form}.${name}`, server });
  }
  return found;
}

const isJpeg = (bytes) =>
  bytes.length > 4 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff &&
  bytes[bytes.length - 2] === 0xff && bytes[bytes.length - 1] === 0xd9;

async function drive({ where, server }) {
  const env = Object.fromEntries(
    Object.entries(server.env ?? {}).map(([key, value]) => [key, value.replace("/home/me", home)]));
  const transport = new StdioClientTransport({
    command: root + server.command, args: server.args ?? [], env, stderr: "pipe" });
  let said = "";
  transport.stderr.on("data", (chunk) => { said += chunk; });
  const client = new Client({ name: "host-snippets", version: "1.0.0" });
  try {
    await client.connect(transport);
  } catch (error) {
    // The transport's stderr stream ends with vt's: wait for it, bounded by the SDK's own limits.
    await new Promise((done) => {
      if (transport.stderr.readableEnded) done();
      transport.stderr.on("end", done);
      setTimeout(done, 30000);
    });
    if (expect === "app") return fail(where, `no connection: ${error}; vt said ${JSON.stringify(said)}`);
    const lines = said.split("\n").filter((line) => line !== "");
    const last = lines.length - 1;
    if (lines[last] !== "Vantorel is not running and could not be opened.")
      return fail(where, `vt's last line is not the usual one: ${JSON.stringify(said)}`);
    if (!lines.slice(0, last).some((line) => /(could not|cannot|can.t) (be )?start/i.test(line)))
      return fail(where, `vt did not say why it could not start the app: ${JSON.stringify(said)}`);
    console.log(`${where}: vt said why it could not start the app`);
    return;
  }
  if (expect !== "app") {
    await client.close();
    return fail(where, "the client connected, but no app should answer");
  }
  try {
    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    for (const needed of ["open_app", "look"])
      if (!names.includes(needed)) fail(where, `no ${needed} among the tools: ${names}`);
    const opened = await client.callTool({ name: "open_app", arguments: { name: "Settings" } });
    if (opened.isError || opened.content?.[0]?.text !== "Opened Settings.")
      fail(where, `open_app Settings answered ${JSON.stringify(opened)}`);
    const looked = await client.callTool({ name: "look", arguments: {} });
    const picture = (looked.content ?? []).find((item) => item.type === "image");
    if (looked.isError || picture?.mimeType !== "image/jpeg" ||
        !isJpeg(Buffer.from(picture.data, "base64")))
      fail(where, `look answered no JPEG: ${JSON.stringify(looked).slice(0, 300)}`);
    console.log(`${where}: ${names.length} tools, Settings opened, a JPEG of the screen`);
  } catch (error) {
    fail(where, `${error}`);
  }
  await client.close();
  if (said !== "") fail(where, `vt said ${JSON.stringify(said)}`);
}

let servers = [];
for (const page of pages) {
  const found = debianServers(page);
  if (found.length === 0) fail(page, "no Debian snippet (command /usr/bin/vt)");
  servers.push(...found);
}
if (expect === "none") servers = servers.slice(0, 1);
for (const server of servers) await drive(server);
for (const failure of failures) console.log(`FAIL ${failure}`);
process.exit(failures.length ? 1 : 0);
