// `vorn mcp stdio` through the official SDK client: handshake, catalogue,
// the call paths that end before a tool body, and the launch's own exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const vorn = process.env.VORN_BINARY;
assert.ok(vorn, 'VORN_BINARY must name the vorn binary');
const home = mkdtempSync(join(tmpdir(), 'vorn-stdio-'));

// A stand-in YouTrack that only counts what reaches it.
let youtrackRequests = 0;
const youtrack = createServer((req, res) => {
  youtrackRequests += 1;
  res.writeHead(500).end();
});
await new Promise((resolve) => youtrack.listen(0, '127.0.0.1', resolve));
const baseUrl = `http://127.0.0.1:${youtrack.address().port}/`;
test.after(() => youtrack.close());

function env(extra = {}) {
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_CONFIG_HOME: join(home, 'config'),
    NO_COLOR: '1', YOUTRACK_BASE_URL: baseUrl, YOUTRACK_TOKEN: 'perm:secret-token', ...extra,
  };
}

async function connected(extra) {
  const transport = new StdioClientTransport({ command: vorn, args: ['mcp', 'stdio'], env: env(extra), stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, stderr: () => stderr };
}

async function rejects(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
    assert.equal(error.code, code);
    assert.equal(error.message, `MCP error ${code}: ${message}`);
    assert.equal(error.data, undefined);
    return true;
  });
}

function run(args, extra, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(vorn, args, { env: env(extra) });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
    // The command may exit (on an argument error, say) before it reads its
    // input; the pipe is gone then, and EPIPE is how the write ends.
    child.stdin.on('error', (error) => { if (error.code !== 'EPIPE') reject(error); });
    child.stdin.end(input);
  });
}

test('handshake gives the server information', async () => {
  const { client } = await connected();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'marrow', version: '0.2.2' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Marrow server\. Tools to search and manage issues/);
    assert.match(client.getInstructions(), /Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN\.$/);
  } finally {
    await client.close();
  }
});

test('the requested protocol version is answered when supported, else 2025-11-25', async () => {
  for (const [asked, answered] of [['2025-06-18', '2025-06-18'], ['1999-01-01', '2025-11-25']]) {
    const t = new StdioClientTransport({ command: vorn, args: ['mcp', 'stdio'], env: env(), stderr: 'pipe' });
    const answer = new Promise((resolve, reject) => { t.onmessage = resolve; t.onerror = reject; });
    await t.start();
    await t.send({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
    });
    assert.equal((await answer).result.protocolVersion, answered, `asked ${asked}`);
    await t.close();
  }
});

test('the 45 tools are listed in byte order with name, description and schema only', async () => {
  const { client } = await connected();
  try {
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.equal(tools.length, 45);
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [...names].sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1)));
    assert.equal(names[0], 'add_comment');
    assert.equal(names.at(-1), 'update_issue');
    assert.ok(names.indexOf('list_project_vcs_processors') < names.indexOf('list_projects'));
    for (const tool of tools) {
      assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema'], tool.name);
      assert.equal(tool.inputSchema.type, 'object');
      assert.equal(tool.inputSchema.$schema, 'https://json-schema.org/draft/2020-12/schema');
      assert.equal(tool.inputSchema.title, undefined);
    }
    const again = await client.listTools({ cursor: 'anything' });
    assert.deepEqual(again.tools.map((t) => t.name), names);
  } finally {
    await client.close();
  }
});

test('calls that end before a tool body', async () => {
  const { client, stderr } = await connected({ LOG_FORMAT: 'json' });
  try {
    await rejects(client.callTool({ name: 'create_draft_issue', arguments: {} }), -32602, 'tool not found');
    await rejects(client.callTool({ name: 'Get_Issue', arguments: { issue_id: 'A-1' } }), -32602, 'tool not found');

    const undecodable = await client.callTool({ name: 'get_issue', arguments: {} });
    assert.deepEqual(undecodable, {
      content: [{ type: 'text', text: 'failed to deserialize parameters: missing field `issue_id`' }], isError: true,
    });

    await rejects(client.callTool({ name: 'get_issue', arguments: { issue_id: 'A-1', dry_run: true } }), -32602,
      '`get_issue` is a read-only tool and never writes to YouTrack, so `dry_run` does not apply to it; call it ' +
      'without `dry_run` to get the same result. Pass `dry_run: true` to a mutating tool (e.g. `apply_command`, ' +
      '`update_issue`, `delete_issue`) to preview a write.');

    const preview = await client.callTool({ name: 'delete_issue', arguments: { issue_id: 'A-1', dry_run: true } });
    assert.equal(preview.isError, false);
    assert.equal(preview.content.length, 1);
    assert.equal(preview.content[0].text,
      '{\n  "dry_run": true,\n  "applied": false,\n  "tool": "delete_issue",\n  "args": "issue_id=A-1"\n}');
    assert.equal(youtrackRequests, 0, 'a dry run must not reach YouTrack');
  } finally {
    await client.close();
  }
  const events = stderr().split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((e) => e.target === 'marrow::server').map((e) => e.fields.message);
  assert.deepEqual(events, ['dry-run rejected on a read-only tool', 'tool call previewed (dry run)']);
});

test('task-based calls are refused', async () => {
  const { client } = await connected();
  try {
    const asTask = (name) => client.request(
      { method: 'tools/call', params: { name, arguments: { issue_id: 'A-1' }, task: { ttl: 1000 } } },
      EmptyResultSchema);
    await rejects(asTask('get_issue'), -32602, 'Tool does not support task-based invocation');
    await rejects(asTask('no_such_tool'), -32603, 'Task processing not implemented');
  } finally {
    await client.close();
  }
});

test('input closed before initialize fails the command with nothing on stdout', async () => {
  const { status, stdout, stderr } = await run(['mcp', 'stdio']);
  assert.equal(status, 1);
  assert.equal(stdout, '');
  assert.match(stderr, /INFO marrow: starting marrow on stdio instance=http:\/\/127\.0\.0\.1:\d+\//);
  assert.match(stderr, /ERROR marrow: no MCP client is attached to stdin: the stdio transport reached EOF/);
  assert.ok(stderr.endsWith('Error: connection closed: initialize request\n'), stderr);
  assert.doesNotMatch(stderr, /secret-token/);
});

test('credentials come from the flag, the environment or the active instance', async () => {
  const configFile = join(home, 'config.yml');
  writeFileSync(configFile, 'url: https://file.example/\ntoken: perm:from-file\n');
  const emptyFile = join(home, 'empty.yml');
  writeFileSync(emptyFile, "url: ''\ntoken: ''\n");
  const urlOnlyFile = join(home, 'url-only.yml');
  writeFileSync(urlOnlyFile, "url: https://file.example/\ntoken: ''\n");
  const cases = [
    // The flag wins even when empty, and fails the URL check.
    [['--base-url', ''], {}, /Error: YouTrack base URL is not a valid URL: \n\nCaused by:/],
    [[], { YOUTRACK_BASE_URL: '   ' }, /Error: YouTrack base URL is not a valid URL:    \n/],
    // An empty variable is unset; without an instance the store's error stands.
    [[], { YOUTRACK_BASE_URL: '' }, /Error: no instance configured\./],
    [['--base-url', 'example'], {}, /Error: YouTrack base URL is not a valid URL: example\n/],
    // Flag and environment give both: a missing --config file is never read.
    [['--config', join(home, 'missing.yml'), 'mcp', 'stdio', '--base-url', 'https://flag.example/'], {},
      /starting marrow on stdio instance=https:\/\/flag\.example\/\n[^]*connection closed: initialize request/],
    // The token alone is missing: the flag's URL with the instance's token.
    [['--config', configFile, 'mcp', 'stdio', '--base-url', 'https://flag.example/'], { YOUTRACK_TOKEN: '' },
      /starting marrow on stdio instance=https:\/\/flag\.example\/\n[^]*connection closed: initialize request/],
    [['--config', configFile, 'mcp', 'stdio'], { YOUTRACK_BASE_URL: '', YOUTRACK_TOKEN: '' },
      /starting marrow on stdio instance=https:\/\/file\.example\/\n/],
    [['--config', emptyFile, 'mcp', 'stdio'], { YOUTRACK_BASE_URL: '', YOUTRACK_TOKEN: '' },
      /Error: no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `vorn auth login`\n$/],
    [['--config', urlOnlyFile, 'mcp', 'stdio'], { YOUTRACK_BASE_URL: '', YOUTRACK_TOKEN: '' },
      /Error: no YouTrack token: set YOUTRACK_TOKEN, or run `vorn auth login`\n$/],
  ];
  for (const [flags, extra, expected] of cases) {
    const args = flags.includes('mcp') ? flags : ['mcp', 'stdio', ...flags];
    const { status, stdout, stderr } = await run(args, extra);
    assert.equal(status, 1, stderr);
    assert.equal(stdout, '');
    assert.match(stderr, expected);
  }
});

test('input to a command that exits before reading it is dropped', async () => {
  // More than a pipe holds, so the write meets the closed pipe.
  const { status, stderr } = await run(['mcp', 'stdio', '--base-url', ''], {}, 'x'.repeat(1 << 20));
  assert.equal(status, 1, stderr);
  assert.match(stderr, /Error: YouTrack base URL is not a valid URL: \n/);
});

test('Ctrl-C while serving ends the command with success', async () => {
  const { client, transport, stderr } = await connected();
  await client.listTools();
  await new Promise((resolve) => setTimeout(resolve, 200));
  const exited = new Promise((resolve) => transport._process.once('exit', (code) => resolve(code)));
  transport._process.kill('SIGINT');
  assert.equal(await exited, 0);
  assert.match(stderr(), /INFO marrow: received shutdown signal, exiting/);
  await client.close();
});
