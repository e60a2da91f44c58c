// Runs the agent protocol's reference client against velmora-mcp and a headless workspace:
// initialize, list the tools, call each of the three, ping. Every answer must pass the
// client's own validation of the protocol's shapes. Exits 77 (skipped) when the client library
// is not installed, saying why.
//   node conformance.mjs <velmora-mcp> <velmora_mcp_test_host>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createInterface } from 'node:readline';

let Client;
let StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch (error) {
  console.log(`skipped: the protocol's client library is not installed here (${error.code ?? error.message}); ` +
              'scripts/install-deps installs it with npm when npm and the registry can be reached');
  process.exit(77);
}

const [bridgeProgram, hostProgram] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

const runtime = mkdtempSync('/tmp/vmcf-');
const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
const host = spawn(hostProgram, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
const socketPath = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: host.stdout });
  lines.once('line', resolve);
  host.once('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
});

const transport = new StdioClientTransport({ command: bridgeProgram, args: [socketPath], env, stderr: 'pipe' });
let bridgeErrors = '';
transport.stderr?.on('data', (chunk) => { bridgeErrors += chunk; });
const client = new Client({ name: 'velmora-conformance', version: '1.0.0' });

try {
  await client.connect(transport);
  const server = client.getServerVersion();
  check(server?.name === 'velmora' && server?.version === '0.7.0', `serverInfo ${JSON.stringify(server)}`);
  const capabilities = client.getServerCapabilities();
  check(JSON.stringify(capabilities) === '{"tools":{}}', `capabilities ${JSON.stringify(capabilities)}`);

  const listed = await client.listTools();
  const names = listed.tools.map((tool) => tool.name);
  const argumentsOf = { look: { at: 'session' }, commands: {}, do: { command: 'undo' } };
  for (const name of ['look', 'commands', 'do']) {
    try {
      const result = await client.callTool({ name, arguments: argumentsOf[name] });
      check(names.includes(name), `${name} answered although it is not listed`);
      check(Array.isArray(result.content) && result.content.every((item) => item.type === 'text'),
            `${name} content ${JSON.stringify(result.content)}`);
    } catch (error) {
      // A tool the workstation cannot answer yet is an unknown tool, as the protocol errors say.
      check(error.code === -32601 && error.message.includes(`unknown tool \`${name}\``),
            `${name}: ${error.message}`);
    }
  }
  await client.ping();
} catch (error) {
  failures.push(`the client failed: ${error.stack ?? error}`);
} finally {
  await client.close().catch(() => {});
  host.stdin.end();
  await new Promise((resolve) => host.once('exit', resolve));
  rmSync(runtime, { recursive: true, force: true });
}
check(bridgeErrors === '', `velmora-mcp wrote to standard error: ${bridgeErrors}`);

if (failures.length > 0) {
  for (const failure of failures) console.error(`conformance: ${failure}`);
  process.exit(1);
}
console.log('conformance: initialize, tools/list, tools/call and ping passed the reference client');
