// The agent's side of computer control: the official MCP client starts the
// server as an MCP configuration file names it, lists the tools, checks each
// schema against JSON Schema 2020-12, makes the calls it is given and prints
// one JSON object with everything it saw.
// Usage: node client.cjs <node_modules folder> <mcp.json> <server name> <calls.json>
const path = require("path");
const fs = require("fs");
const [modules, configPath, serverName, callsPath] = process.argv.slice(2);
const need = (name) => require(path.join(modules, name));
const { Client } = need("@modelcontextprotocol/sdk/dist/cjs/client/index.js");
const { StdioClientTransport } = need("@modelcontextprotocol/sdk/dist/cjs/client/stdio.js");
const Ajv2020 = need("ajv/dist/2020.js").default;

async function main() {
  const entry = JSON.parse(fs.readFileSync(configPath, "utf8")).mcpServers[serverName];
  const calls = JSON.parse(fs.readFileSync(callsPath, "utf8"));
  const transport = new StdioClientTransport({ command: entry.command, args: entry.args, env: process.env, stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (d) => (stderr += d.toString()));
  const client = new Client({ name: "tarnwick-test", version: "1.0.0" });
  const out = { calls: [] };
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.capabilities = client.getServerCapabilities();
  out.instructions = client.getInstructions();
  out.protocol = transport._protocolVersion ?? null;
  const listed = await client.listTools();
  out.tools = listed.tools;
  const ajv = new Ajv2020({ strict: false, validateFormats: false });
  out.schema_errors = [];
  for (const tool of listed.tools) {
    try {
      ajv.compile(tool.inputSchema);
    } catch (e) {
      out.schema_errors.push(tool.name + ": " + e.message);
    }
  }
  for (const call of calls) {
    if (call.sleep_ms) {
      await new Promise((r) => setTimeout(r, call.sleep_ms));
      continue;
    }
    if (call.touch) {
      fs.mkdirSync(path.dirname(call.touch), { recursive: true });
      fs.writeFileSync(call.touch, "");
      continue;
    }
    try {
      const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, { timeout: 60000 });
      for (const item of result.content) if (item.type === "image") item.data_length = item.data.length;
      out.calls.push({ name: call.name, result });
    } catch (e) {
      out.calls.push({ name: call.name, error: { code: e.code ?? null, message: String(e.message) } });
      if (call.stops) break;
    }
  }
  await client.close();
  out.stderr = stderr;
  process.stdout.write(JSON.stringify(out) + "\n");
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ fatal: String(e && e.stack ? e.stack : e) }) + "\n");
  process.exit(0);
});
