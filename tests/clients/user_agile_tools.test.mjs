// The user, server-version, board and sprint tools through the official SDK
// client, against the standalone fake YouTrack.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectVorn, rejects, resultText, tempHome } from './support.mjs';

const fakeBinary = process.env.FAKE_YOUTRACK_BINARY;
assert.ok(fakeBinary, 'FAKE_YOUTRACK_BINARY must name the standalone fake YouTrack');
const home = tempHome('user-agile');
const requestLog = join(home, 'requests.log');

const fake = spawn(fakeBinary, ['--log', requestLog, join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'user_agile.json')],
  { stdio: ['ignore', 'pipe', 'inherit'] });
const baseUrl = await new Promise((resolve, reject) => {
  fake.once('error', reject);
  createInterface({ input: fake.stdout }).once('line', resolve);
});
const fakeExited = new Promise((resolve) => fake.once('exit', resolve));

const client = await connectVorn({ home, baseUrl, token: 'perm:sdk-token', stderr: 'ignore' });

test.after(async () => {
  await client.close();
  if (fake.exitCode === null) fake.kill('SIGTERM');
  await fakeExited;
});

const result = async (name, args = {}) => resultText(await client.callTool({ name, arguments: args }));
const refused = (name, args, code, message) => rejects(client.callTool({ name, arguments: args }), code, message);

test('users and server version come back as their records', async () => {
  assert.equal(await result('get_current_user'),
    '{\n  "id": "1-1",\n  "login": "ann",\n  "fullName": "Ann Lee",\n  "email": "ann@x.io",\n  "banned": false\n}');
  assert.deepEqual(JSON.parse(await result('get_server_version', { unknown: 1 })), { version: '2026.1', build: null });
  await refused('get_user', { login: '..' }, -32602, '`login` must not be empty, "." or ".."');
});

test('boards and sprints are listed in YouTrack order', async () => {
  assert.deepEqual(JSON.parse(await result('list_boards')), [{ id: '108-1', name: 'Ops' }, { id: '108-2', name: 'Team A' }]);
  assert.deepEqual(JSON.parse(await result('list_sprints', { board_name: 'Team A' })), [
    { id: '113-1', name: 'Sprint 1', isCurrent: false, start: 1764547200000, finish: 1765756800000, archived: false },
    { id: '113-2', name: 'Sprint 2', isCurrent: true, start: null, finish: null, archived: false },
  ]);
  await refused('list_sprints', { board_name: 'team a' }, -32603, "board 'team a' not found");
});

test('set_issue_sprint sends one command; a dry run and bad names send none', async () => {
  assert.deepEqual(JSON.parse(await result('set_issue_sprint', { issue_id: 'A-7', board_name: 'Team A', sprint_name: 'Sprint 2' })),
    { ok: true, issue_id: 'A-7', board: 'Team A', sprint: 'Sprint 2' });
  assert.equal(await result('set_issue_sprint', { issue_id: 'A-7', board_name: '', sprint_name: 'S', dry_run: true }),
    '{\n  "dry_run": true,\n  "applied": false,\n  "tool": "set_issue_sprint",\n  "args": "issue_id=A-7 board= sprint=S"\n}');
  await refused('set_issue_sprint', { issue_id: 'A-7', board_name: 'Team A', sprint_name: 'S} {X' }, -32603,
    "sprint name 'S} {X' cannot contain '{' or '}'");

  fake.kill('SIGTERM');
  await fakeExited;
  const requests = readFileSync(requestLog, 'utf8').trimEnd().split('\n');
  assert.deepEqual(requests.filter((line) => line.startsWith('POST')), ['POST /api/commands']);
  assert.equal(requests.length, 7);
});
