// Runs the agent protocol's reference client against velmora-mcp and a headless workspace:
// initialize, list the tools, call each of the three, read the session, ping. Every answer
// must pass the client's own validation of the protocol's shapes, and every listed tool must
// answer. Exits 77 (skipped) when the client library is not installed, saying why.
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
  check(JSON.stringify(names) === '["look","commands","do"]', `tools ${JSON.stringify(names)}`);
  const argumentsOf = { look: { at: 'session' }, commands: {}, do: { command: 'undo' } };
  for (const name of names) {
    try {
      const result = await client.callTool({ name, arguments: argumentsOf[name] });
      check(Array.isArray(result.content) && result.content.length === 1 && result.content[0].type === 'text',
            `${name} content ${JSON.stringify(result.content)}`);
    } catch (error) {
      failures.push(`${name} did not answer: ${error.message}`);
    }
  }

  // The session read through the bridge: one text item of pretty JSON, the readings and their
  // refusals in their own words, and a reading that stays byte for byte what it was.
  const look = async (args) => {
    const result = await client.callTool({ name: 'look', arguments: args });
    return { text: result.content[0].text, value: JSON.parse(result.content[0].text), isError: result.isError };
  };
  const first = await look({ at: 'session' });
  check(!first.isError && first.text.startsWith('{\n  "name": "Conformance",\n  "tracks": "0",\n'),
        `session reading ${first.text}`);
  check(JSON.stringify(Object.keys(first.value)) ===
          '["name","tracks","format","tempo","meter","key","master volume","length","playhead","scenes"]',
        `session facts ${first.text}`);
  const library = await look({ at: 'library' });
  check(JSON.stringify(library.value.contains.map((shelf) => shelf.name)) ===
          '["events","instruments","effects","media"]', `library ${library.text}`);
  const instruments = await look({ at: 'shelf', shelf: 'instruments' });
  check(instruments.value.contains.every((row) => /^(device|plugin):/.test(row.ref)), `shelf ${instruments.text}`);
  for (const [args, reason] of [
    [{ at: 'track', track: 99 }, 'nothing here by that id — take a session reading first'],
    [{ at: 'track', track: 5.5 }, 'this reading needs `track`'],
    [{ at: 'Session' }, 'no scope called `Session`'],
    [{ at: 'shelf', shelf: 'drums' }, 'no shelf called `drums` — see `look` at `library`'],
  ]) {
    const refused = await look(args);
    check(refused.isError === true && refused.value.status === 'refused' && refused.value.reason === reason,
          `look ${JSON.stringify(args)}: ${refused.text}`);
  }
  await client.callTool({ name: 'do', arguments: { command: 'undo' } });
  const again = await look({ at: 'session' });
  check(again.text === first.text, `the session reads differently after an undo of nothing: ${again.text}`);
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
console.log('conformance: initialize, tools/list, tools/call, the session reading and ping passed the reference client');
