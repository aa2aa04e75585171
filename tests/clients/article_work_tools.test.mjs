// The article and work-item tools of `vorn mcp stdio` through the official
// SDK client, against a small stand-in YouTrack that records what it gets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connectVorn, rejects, resultJson, standInYouTrack, tempHome } from './support.mjs';

const home = tempHome('articles');

const fullFields = 'id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),'
  + 'project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)';
const article = {
  id: '164-3', idReadable: 'DOCS-A-3', summary: 'Setup', content: '# Setup', updated: 2, created: 1,
  hasChildren: false, project: { id: '0-7', shortName: 'DOCS', name: 'Docs' }, tags: [],
  reporter: { login: 'ann', fullName: 'Ann Lee' },
};

// Answers by "METHOD path"; every request is kept with its raw target and body.
const routes = {
  'GET /api/articles': () => [{ id: '164-3', idReadable: 'DOCS-A-3', summary: 'Setup', updated: 2 }],
  'GET /api/admin/projects': () => [{ id: '0-7', shortName: 'DOCS', name: 'Docs' }],
  'POST /api/articles': () => article,
  'GET /api/issues/PRJ-1/timeTracking/workItems': () => [
    { id: '8-1', date: 5, duration: { minutes: 90, presentation: '1h 30m' }, author: { login: 'ann', fullName: 'Ann' }, text: null },
  ],
  'POST /api/issues/PRJ-1/timeTracking/workItems': () => ({ id: '8-2' }),
};
const { baseUrl, requests } = await standInYouTrack(({ method, target }) => {
  const route = routes[`${method} ${target.split('?')[0]}`];
  if (!route) return { status: 404, contentType: 'text/plain', text: 'no route' };
  return { text: JSON.stringify(route()) };
});

const connected = () => connectVorn({ home, baseUrl });

test('articles: list, get, create and a previewed delete', async () => {
  const client = await connected();
  try {
    requests.length = 0;
    const listed = resultJson(await client.callTool({ name: 'list_articles', arguments: { project_short_name: 'DOCS', top: 5 } }));
    assert.deepEqual(Object.keys(listed[0]), ['id', 'idReadable', 'summary', 'content', 'updated', 'created',
      'hasChildren', 'parentArticle', 'project', 'tags', 'visibility', 'reporter']);
    assert.equal(listed[0].content, '');
    assert.equal(listed[0].parentArticle, null);
    assert.deepEqual(requests.map((r) => r.target), [
      '/api/articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)'
      + '&query=project%3A%20%7BDOCS%7D&$top=5',
    ]);

    const created = resultJson(await client.callTool({
      name: 'create_article', arguments: { project_short_name: 'DOCS', summary: 'Setup', parent_id: 'DOCS-A-1' },
    }));
    assert.equal(created.idReadable, 'DOCS-A-3');
    assert.deepEqual(created.reporter, { login: 'ann', fullName: 'Ann Lee' });
    const post = requests.at(-1);
    assert.equal(post.method, 'POST');
    assert.equal(post.target, `/api/articles?fields=${fullFields}`);
    assert.equal(post.body, '{"project":{"id":"0-7"},"summary":"Setup","content":"","parentArticle":{"id":"DOCS-A-1"}}');

    requests.length = 0;
    await rejects(client.callTool({ name: 'get_article', arguments: { id: 'NOPE-1' } }), -32603,
      `HTTP 404 Not Found from ${baseUrl}/api/articles/NOPE-1?fields=${fullFields}: no route`);

    const preview = await client.callTool({ name: 'delete_article', arguments: { id: 'DOCS-A-3', dry_run: true } });
    assert.deepEqual(resultJson(preview), { dry_run: true, applied: false, tool: 'delete_article', args: 'article_id=DOCS-A-3' });
    await rejects(client.callTool({ name: 'delete_article', arguments: { id: '..' } }), -32602,
      '`id` must not be empty, "." or ".."');
    assert.equal(requests.length, 1, 'only the failed read reached YouTrack');
  } finally {
    await client.close();
  }
});

test('work items: list, add and the refusal of zero minutes', async () => {
  const client = await connected();
  try {
    requests.length = 0;
    const items = resultJson(await client.callTool({ name: 'list_work_items', arguments: { issue_id: 'PRJ-1' } }));
    assert.deepEqual(items, [{
      id: '8-1', date: 5, duration: { minutes: 90, presentation: '1h 30m' }, author: { login: 'ann', fullName: 'Ann' }, text: '',
    }]);

    const added = await client.callTool({ name: 'add_work_item', arguments: { issue_id: 'PRJ-1', minutes: 45, description: 'Review' } });
    assert.equal(added.content[0].text, '{\n  "ok": true,\n  "issue_id": "PRJ-1",\n  "minutes": 45\n}');
    const post = requests.at(-1);
    assert.equal(post.target, '/api/issues/PRJ-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text');
    assert.equal(post.body, '{"duration":{"presentation":"45m"},"text":"Review"}');

    await rejects(client.callTool({ name: 'add_work_item', arguments: { issue_id: 'PRJ-1', minutes: 0, description: 'x' } }),
      -32603, 'minutes must be positive');
    const undecodable = await client.callTool({ name: 'add_work_item', arguments: { issue_id: 'PRJ-1', minutes: -1, description: 'x' } });
    assert.deepEqual(undecodable, {
      content: [{ type: 'text', text: 'failed to deserialize parameters: invalid value: integer `-1`, expected u32' }], isError: true,
    });
    assert.equal(requests.length, 2, 'refused calls reach nothing');
  } finally {
    await client.close();
  }
});
