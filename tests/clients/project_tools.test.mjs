// The project tools through the official SDK client against a small stand-in
// YouTrack that keeps one project team: project reads, a team change, the
// access listing, a grant and a revocation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connectVorn, rejects, resultJson, standInYouTrack, tempHome } from './support.mjs';

const home = tempHome('projects');

const ann = { id: '1-1', login: 'ann', fullName: 'Ann Lee', email: 'ann@x', banned: false };
const bob = { id: '1-2', login: 'bob', fullName: '', email: 'bob@x', banned: false };
const devs = { id: '3-1', name: 'devs', $type: 'UserGroup', ringId: 'g1' };
const scope = { id: 's-1', $type: 'ProjectScope', project: { id: '0-1', shortName: 'ABC', name: 'Alpha' } };
const developer = { id: 'r-1', name: 'Developer', description: 'Writes code' };
const userHolder = (u) => ({ id: u.id, $type: 'User', name: u.fullName, login: u.login, fullName: u.fullName });

// What the stand-in keeps.
const team = { ownUsers: [ann], groups: [devs] };
const assignments = [
  { id: 'a-1', role: developer, holder: userHolder(ann), scope },
  { id: 'a-2', role: developer, holder: userHolder(bob), scope: { id: 's-0', $type: 'GlobalScope' } },
];

function route(method, path, body) {
  if (method === 'GET' && path === '/api/admin/projects') {
    return [{ id: '0-1', shortName: 'ABC', name: 'Alpha', archived: false, $type: 'Project' }];
  }
  if (method === 'GET' && path === '/api/admin/projects/0-1') {
    return { plugins: { vcsIntegrationSettings: { processors: [
      { id: '7-1', $type: 'GiteaChangesProcessor', enabled: true, path: 'org/repo', server: { id: '9-1', url: 'https://git' } },
    ] } } };
  }
  if (method === 'GET' && path === '/api/users/bob') return bob;
  if (method === 'GET' && path === '/api/users/ann') return ann;
  if (method === 'GET' && path === '/api/groups') return [devs];
  if (method === 'GET' && path === '/api/admin/projects/0-1/team') {
    return { id: '5-1', name: 'ABC Team', ringId: 'r-5', usersCount: team.ownUsers.length };
  }
  if (method === 'GET' && path === '/api/admin/projects/0-1/team/ownUsers') return team.ownUsers;
  if (method === 'GET' && path === '/api/admin/projects/0-1/team/groups') return team.groups;
  if (method === 'GET' && path === '/api/admin/projects/0-1/team/users') return team.ownUsers;
  if (method === 'POST' && path === '/api/admin/projects/0-1/team') {
    const sent = JSON.parse(body);
    if (sent.ownUsers) team.ownUsers = sent.ownUsers.map((ref) => [ann, bob].find((u) => u.id === ref.id));
    return { id: '5-1' };
  }
  if (method === 'GET' && path === '/api/roles') return [developer];
  if (method === 'GET' && path === '/api/assignedRoles') return assignments;
  if (method === 'POST' && path === '/api/assignedRoles') {
    const created = { id: 'a-3', role: developer, holder: userHolder(bob), scope, $type: 'ProjectRole' };
    assignments.push(created);
    return created;
  }
  if (method === 'DELETE' && path.startsWith('/api/assignedRoles/')) {
    const id = decodeURIComponent(path.slice('/api/assignedRoles/'.length));
    assignments.splice(assignments.findIndex((a) => a.id === id), 1);
    return {};
  }
  return undefined;
}

const { baseUrl, requests } = await standInYouTrack(({ method, target, body }) => {
  const url = new URL(target, 'http://yt');
  let answer = route(method, url.pathname, body);
  // Every list fits in its first page.
  if (Array.isArray(answer) && url.searchParams.get('$skip') !== '0') answer = [];
  if (answer === undefined) return { status: 404, text: '{"error":"Not Found"}' };
  return { text: JSON.stringify(answer) };
});

const client = await connectVorn({ home, baseUrl });
test.after(() => client.close());

const result = async (name, args) => resultJson(await client.callTool({ name, arguments: args }));

const sentSince = (start) => requests.slice(start).map((r) => `${r.method} ${r.target.split('?')[0]}`);

test('project reads', async () => {
  assert.deepEqual(await result('list_projects', {}), [
    { id: '0-1', shortName: 'ABC', name: 'Alpha', description: '', archived: false, leader: null },
  ]);
  await rejects(client.callTool({ name: 'get_project', arguments: { short_name: 'abc' } }), -32603,
    "project 'abc' not found");
  assert.deepEqual(await result('list_project_vcs_processors', { short_name: 'ABC' }), [
    { id: '7-1', $type: 'GiteaChangesProcessor', enabled: true, path: 'org/repo', branchSpecification: '',
      committers: '', serverUrl: 'https://git', serverId: '9-1' },
  ]);
});

test('team membership', async () => {
  const start = requests.length;
  const preview = await result('add_project_team_member', { short_name: 'ABC', dry_run: true });
  assert.deepEqual(preview, { dry_run: true, applied: false, tool: 'add_project_team_member', args: 'short_name=ABC' });
  assert.equal(requests.length, start, 'a dry run must not reach YouTrack');
  await rejects(client.callTool({ name: 'add_project_team_member', arguments: { short_name: 'ABC' } }), -32602,
    'pass exactly one of `user` or `group`');

  const after = await result('add_project_team_member', { short_name: 'ABC', user: 'bob' });
  assert.deepEqual(Object.keys(after), ['id', 'name', 'ringId', 'usersCount', 'users', 'ownUsers', 'groups']);
  assert.deepEqual(after.ownUsers.map((u) => u.login), ['ann', 'bob']);
  const post = requests.find((r) => r.method === 'POST');
  assert.equal(post.target, '/api/admin/projects/0-1/team?fields=id,name,ringId,usersCount');
  assert.equal(post.body, '{"ownUsers":[{"id":"1-1"},{"id":"1-2"}]}');
  assert.deepEqual(sentSince(start), [
    'GET /api/admin/projects', 'GET /api/users/bob', 'GET /api/admin/projects/0-1/team/ownUsers',
    'POST /api/admin/projects/0-1/team', 'GET /api/admin/projects/0-1/team',
    'GET /api/admin/projects/0-1/team/ownUsers', 'GET /api/admin/projects/0-1/team/groups',
    'GET /api/admin/projects/0-1/team/users',
  ]);
  await rejects(client.callTool({ name: 'remove_project_team_member', arguments: { short_name: 'ABC', group: 'qa' } }),
    -32603, "group 'qa' not found");
});

test('team listing and roles', async () => {
  const listed = await result('list_project_team', { short_name: 'ABC', all: true });
  assert.deepEqual(Object.keys(listed), ['project', 'team', 'members', 'others', 'roles']);
  assert.deepEqual(listed.members, [
    { kind: 'user', id: '1-1', name: 'Ann Lee', login: 'ann', roles: ['Developer'] },
    { kind: 'user', id: '1-2', name: 'bob', login: 'bob', roles: [] },
    { kind: 'group', id: '3-1', name: 'devs', login: '', roles: [] },
  ]);
  assert.deepEqual(listed.others, []);
  assert.deepEqual(listed.roles.map((a) => a.id), ['a-1']);

  const granted = await result('grant_project_role', { short_name: 'ABC', role: 'Developer', user: 'bob' });
  assert.equal(granted.id, 'a-3');
  assert.deepEqual(Object.keys(granted), ['id', 'role', 'holder', 'scope']);
  assert.equal(requests.at(-1).body,
    '{"role":{"id":"r-1"},"holder":{"id":"1-2","$type":"User"},"scope":{"$type":"ProjectScope","project":{"id":"0-1"}}}');
  await rejects(client.callTool({ name: 'grant_project_role', arguments: { short_name: 'ABC', role: 'Developer', user: 'bob' } }),
    -32603, "user 'bob' already holds the 'Developer' role on 'ABC'");

  assert.deepEqual(await result('revoke_project_role', { short_name: 'ABC', role: 'Developer', user: 'bob' }),
    { project: 'ABC', role: 'Developer', holder: "user 'bob'", revoked: true });
  assert.equal(`${requests.at(-1).method} ${requests.at(-1).target}`, 'DELETE /api/assignedRoles/a-3');
});
