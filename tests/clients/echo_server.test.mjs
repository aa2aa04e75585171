// The protocol layer through the official SDK client: the echo test server
// over stdio.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const server = process.env.MCP_ECHO_SERVER;
assert.ok(server, 'MCP_ECHO_SERVER must name the echo server binary');
const env = { PATH: process.env.PATH ?? '/usr/bin:/bin' };

function transport() {
  return new StdioClientTransport({ command: server, args: [], env, stderr: 'pipe' });
}

async function connected() {
  const client = new Client({ name: 'sdk-test', version: '1.0.0' });
  await client.connect(transport());
  return client;
}

async function rejects(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
    assert.equal(error.code, code);
    if (message !== undefined) assert.match(error.message, message);
    return true;
  });
}

test('handshake gives the server information', async () => {
  const client = await connected();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'mcp-echo-server', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions(), 'Echo test server.');
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
});

test('the requested protocol version is answered when supported, else the latest', async () => {
  for (const [asked, answered] of [['2025-06-18', '2025-06-18'], ['2024-11-05', '2024-11-05'], ['1999-01-01', '2025-11-25']]) {
    const t = transport();
    const answer = new Promise((resolve, reject) => {
      t.onmessage = resolve;
      t.onerror = reject;
    });
    await t.start();
    await t.send({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
    });
    const message = await answer;
    assert.equal(message.id, 1);
    assert.equal(message.result.protocolVersion, answered, `asked ${asked}`);
    await t.close();
  }
});

test('tools are listed and called', async () => {
  const client = await connected();
  try {
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), ['echo', 'fail', 'slow']);
    assert.deepEqual(Object.keys(tools[0]), ['name', 'description', 'inputSchema']);
    assert.deepEqual(tools[0].inputSchema, { type: 'object', properties: { text: { type: 'string' } }, required: ['text'] });

    const echoed = await client.callTool({ name: 'echo', arguments: { text: 'héllo\nworld' } });
    assert.deepEqual(echoed, { content: [{ type: 'text', text: 'héllo\nworld' }], isError: false });

    const undecodable = await client.callTool({ name: 'echo', arguments: {} });
    assert.equal(undecodable.isError, true);
    assert.equal(undecodable.content[0].text, 'failed to deserialize parameters: missing field `text`');

    await rejects(client.callTool({ name: 'fail', arguments: {} }), -32603, /the tool failed on purpose/);
    await rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), -32602, /tool not found/);
  } finally {
    await client.close();
  }
});

test('concurrent calls are all answered', async () => {
  const client = await connected();
  try {
    const calls = Array.from({ length: 50 }, (_, i) => client.callTool({ name: 'slow', arguments: { ms: 10 + (i % 5) } }));
    const results = await Promise.all(calls);
    for (const result of results) assert.match(result.content[0].text, /^slept 1\d ms$/);
  } finally {
    await client.close();
  }
});

test('a cancelled call is abandoned while the session goes on', async () => {
  const client = await connected();
  try {
    const controller = new AbortController();
    const slow = client.callTool({ name: 'slow', arguments: { ms: 60000 } }, undefined, { signal: controller.signal });
    setTimeout(() => controller.abort('changed my mind'), 50);
    await assert.rejects(slow);
    const echoed = await client.callTool({ name: 'echo', arguments: { text: 'still here' } });
    assert.equal(echoed.content[0].text, 'still here');
  } finally {
    await client.close();
  }
});

test('an unsupported method is -32601', async () => {
  const client = await connected();
  try {
    await rejects(client.request({ method: 'prompts/get', params: { name: 'x' } }, EmptyResultSchema), -32601);
    assert.deepEqual(await client.listPrompts(), { prompts: [] });
  } finally {
    await client.close();
  }
});

test('input closed before initialize: error on stderr, nothing on stdout, exit 1', async () => {
  const child = spawn(server, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  child.stdin.end();
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.notEqual(code, 0);
  assert.equal(err, 'Error: connection closed: initialize request\n');
  assert.equal(out, '');
});
