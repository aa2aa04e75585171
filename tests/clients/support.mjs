// Shared pieces of the SDK client tests of the tools: a clean home, a
// connected client on `vorn mcp stdio`, a stand-in YouTrack on loopback and
// the checks of tool answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

export const vorn = process.env.VORN_BINARY;
assert.ok(vorn, 'VORN_BINARY must name the vorn binary');

// A fresh directory to be vorn's HOME.
export function tempHome(name) {
  return mkdtempSync(join(tmpdir(), `vorn-${name}-`));
}

// An SDK client connected to `vorn mcp stdio`, with nothing of the caller's
// environment but PATH.
export async function connectVorn({ home, baseUrl, token = 'perm:secret-token', stderr = 'pipe' }) {
  const transport = new StdioClientTransport({
    command: vorn, args: ['mcp', 'stdio'], stderr,
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_CONFIG_HOME: join(home, 'config'), NO_COLOR: '1',
      YOUTRACK_BASE_URL: baseUrl, YOUTRACK_TOKEN: token,
    },
  });
  const client = new Client({ name: 'sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// A stand-in YouTrack on 127.0.0.1, closed after the file's tests. Every
// request is kept in `requests` as { method, target, body }; answer(request)
// gives { status = 200, contentType = 'application/json', text }.
export async function standInYouTrack(answer) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const request = { method: req.method, target: req.url, body };
      requests.push(request);
      const { status = 200, contentType = 'application/json', text } = answer(request);
      res.writeHead(status, { 'Content-Type': contentType }).end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  test.after(() => server.close());
  return { baseUrl: `http://127.0.0.1:${server.address().port}`, requests };
}

// The one text item of a successful tool result.
export function resultText(answer) {
  assert.equal(answer.isError, false, JSON.stringify(answer));
  assert.equal(answer.content.length, 1);
  assert.equal(answer.content[0].type, 'text');
  return answer.content[0].text;
}

export function resultJson(answer) {
  return JSON.parse(resultText(answer));
}

// The call fails as a JSON-RPC error with this code and message.
export async function rejects(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
    assert.equal(error.code, code);
    assert.equal(error.message, `MCP error ${code}: ${message}`);
    return true;
  });
}
