// Browser tests of two pages (and a script) changing one configuration,
// against the real daemon: a page's upload made from an older copy is
// refused by the service and merged by the page onto the document in use,
// so that neither side's change is lost; where both changed the same
// member, the operator is asked.
'use strict';

const h = require('./lib/harness');
const { test, assert, waitFor, channel, config, noticeLines, waitLine } = h;

const PROGRESS = 'frame=  50 fps=25 q=28.0 size=  256kB time=00:01:02.00 bitrate=1500kbits/s\\r';
const RUNNING_FAKE = { FAKE_OUTPUT: PROGRESS, FAKE_REPEAT: '100000', FAKE_INTERVAL: '0.5' };
const KEPT = 'Saved together with a change made elsewhere since this page loaded the configuration, which was kept.';

const row = (n) => '#chTable tbody tr:nth-child(' + n + ')';

async function told(page) {
  return (await page.isVisible('#told')) ? page.textContent('#told .text') : '';
}

// Edits the memo of channel n and presses Apply; its uploads answer expected.
async function applyMemo(page, n, memo, expected) {
  await h.edit(page, n);
  await page.fill('#sMemo', memo);
  await h.apply(page, expected);
}

test('a stale Apply after a stop of an idle channel: merged onto the other page\'s change, both kept', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4'), channel('/tmp/b.mp4')]), fake: RUNNING_FAKE });
  const page = await ctx.open();
  const other = await ctx.otherPage();
  await applyMemo(other, 1, 'from the other page', [200]);

  // the stop of an idle channel changes nothing: its answer carries the other
  // page's tag, which this page must not take for its own copy's
  await page.click(row(2));
  const stopped = page.waitForResponse((r) => new URL(r.url()).pathname === '/channel2');
  await page.click('#btnStop');
  assert.strictEqual((await stopped).status(), 200);

  // refused as made from the older copy, merged, and taken
  await applyMemo(page, 2, 'from the first page', [412, 200]);
  let doc = await d.config();
  assert.deepStrictEqual(doc.channels.map((c) => c.memo), ['from the other page', 'from the first page']);
  assert.strictEqual(await told(page), KEPT);
  assert.strictEqual(await page.textContent(row(1) + ' td:nth-child(4)'), 'from the other page');
  assert.deepStrictEqual(await page.evaluate(() => window.__tovulTest.state().jsonConfig), doc);
  assert.strictEqual(await page.isVisible('#notice'), false);
  await ctx.snap('merged');

  // a script sends no condition and is taken as it is; the page's next Apply
  // is merged onto it in the same way, and its line goes with the cross
  doc.channels[0].memo = 'from a script';
  const r = await fetch(h.BASE + '/config', { method: 'POST', body: JSON.stringify(doc),
    headers: { 'Content-Type': 'application/json' } });
  assert.strictEqual(r.status, 200);
  assert.match(r.headers.get('etag'), /^"\d+"$/);
  await applyMemo(page, 2, 'again from the first page', [412, 200]);
  doc = await d.config();
  assert.deepStrictEqual(doc.channels.map((c) => c.memo), ['from a script', 'again from the first page']);
  assert.strictEqual(await told(page), KEPT);
  await page.click('#told .close');
  assert.strictEqual(await page.isVisible('#told'), false);
  assert.deepStrictEqual(ctx.errors, []);
});

test('Settings OK after another page started a channel: taken, the channel still running; the page\'s own start is no other change', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4'), channel('/tmp/b.mp4')]), fake: RUNNING_FAKE });
  const page = await ctx.open();
  const other = await ctx.otherPage();
  await other.click(row(1));
  await other.click('#btnStart');
  await waitFor('channel 1 running', async () => (await d.status()).channels[0].state === 'running');

  await page.click('#btnSettings');
  await page.check('#gAutoRestart');
  await page.fill('#gRestartSecs', '5');
  await h.settingsOk(page, [412, 200]);
  let doc = await d.config();
  assert.strictEqual(doc.global.autoRestart, 5);
  assert.strictEqual(doc.channels[0].enable, true);
  assert.strictEqual((await d.status()).channels[0].state, 'running');
  assert.strictEqual(await told(page), KEPT);
  await ctx.snap('settings kept the start');

  // this page's own start: its copy keeps its tag, and the next upload is
  // merged without telling of a change made elsewhere
  await page.click(row(2));
  await page.click('#btnStart');
  await waitFor('channel 2 running', async () => (await d.status()).channels[1].state === 'running');
  await page.waitForFunction(() => window.__tovulTest.state().jsonConfig.channels[1].enable === true);
  await page.click('#btnSettings');
  await page.uncheck('#gAutoRestart');
  await h.settingsOk(page, [412, 200]);
  doc = await d.config();
  assert.deepStrictEqual([doc.global.autoRestart, doc.channels[0].enable, doc.channels[1].enable], [0, true, true]);
  assert.strictEqual(await told(page), '');

  // both pages set the same setting to different values: the dialog stays
  // open and the page asks; the other page's value is taken
  await other.click('#btnSettings');
  await other.fill('#gYtdlp', '/opt/a/yt-dlp');
  await h.settingsOk(other, [412, 200]);
  await page.click('#btnSettings');
  await page.fill('#gYtdlp', '/opt/b/yt-dlp');
  await page.click('#dlgSettings .ok');
  const asked = 'Global Settings error! The settings were not saved: it was changed elsewhere too: ' +
    'global "ytdlpPath" is "/opt/a/yt-dlp" in use and "/opt/b/yt-dlp" on this page.';
  await waitFor('the question', async () => (await noticeLines(page)).includes(asked));
  assert.strictEqual(await page.isVisible('#dlgSettings'), true);
  assert.strictEqual(await page.inputValue('#gYtdlp'), '/opt/b/yt-dlp');
  assert.strictEqual(await page.textContent('#dlgSettings .failure'), 'Not saved: it was changed elsewhere too: ' +
    'global "ytdlpPath" is "/opt/a/yt-dlp" in use and "/opt/b/yt-dlp" on this page. Keep this page\'s change Take the one in use');
  await ctx.snap('settings asked');
  await page.click('#dlgSettings .choice:text("Take the one in use")');
  await page.waitForSelector('#dlgSettings', { state: 'hidden' });
  assert.strictEqual((await d.config()).global.ytdlpPath, '/opt/a/yt-dlp');
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().jsonConfig.global.ytdlpPath), '/opt/a/yt-dlp');
  assert.deepStrictEqual(ctx.errors, []);
});

test('two pages change the same memo: the page asks, naming the member and both values; each choice is taken', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4'), channel('/tmp/b.mp4')]) });
  const page = await ctx.open();
  const other = await ctx.otherPage();

  // the same value on both sides is no conflict
  await applyMemo(other, 2, 'the same', [200]);
  await applyMemo(page, 2, 'the same', [412, 200]);
  assert.strictEqual(await told(page), '');

  // the first page's upload renumbered the document: the other page merges too
  await applyMemo(other, 1, 'from the other page', [412, 200]);
  await h.edit(page, 1);
  await page.fill('#sMemo', 'from the first page');
  await page.click('#btnApply');
  const asked = 'Apply error! Channel 1 was not saved: it was changed elsewhere too: channel 1 "memo" is ' +
    '"from the other page" in use and "from the first page" on this page.';
  await waitLine(page, asked);
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().editing), true);
  assert.strictEqual(await page.inputValue('#sMemo'), 'from the first page');
  assert.strictEqual((await d.config()).channels[0].memo, 'from the other page');
  assert.deepStrictEqual(await page.$$eval('#notice .choice', (bs) => bs.map((b) => b.textContent)),
    ['Keep this page\'s change', 'Take the one in use']);
  await ctx.snap('asked');

  // this page's value is kept
  const kept = h.uploadAnswers(page);
  await page.click('#notice .choice:text("Keep this page\'s change")');
  assert.deepStrictEqual(await kept, [200]);
  await page.waitForFunction(() => !window.__tovulTest.state().editing);
  assert.deepStrictEqual((await d.config()).channels.map((c) => c.memo), ['from the first page', 'the same']);
  assert.strictEqual(await page.isVisible('#notice'), false);
  await ctx.snap('kept this page\'s');

  // the other page, asked in turn, takes the one in use: its edit goes, and
  // nothing is uploaded for it
  await h.edit(other, 1);
  await other.fill('#sMemo', 'again from the other page');
  await other.click('#btnApply');
  await waitFor('the other page asked', async () =>
    (await noticeLines(other)).some((l) => l.indexOf('"from the first page" in use and "again from the other page" on this page') >= 0));
  await ctx.snap('the other page asked', other);
  await other.click('#notice .choice:text("Take the one in use")');
  await other.waitForFunction(() => {
    const s = window.__tovulTest.state();
    return !s.editing && s.jsonConfig.channels[0].memo === 'from the first page';
  });
  assert.strictEqual(await other.textContent(row(1) + ' td:nth-child(4)'), 'from the first page');
  assert.strictEqual(await other.isVisible('#notice'), false);
  assert.strictEqual((await d.config()).channels[0].memo, 'from the first page');
  await ctx.snap('the other page took the one in use', other);

  // a choice made after the edit was cancelled sends nothing
  await h.edit(page, 1);
  await page.fill('#sMemo', 'late');
  await applyMemo(other, 1, 'from the other page at last', [200]);
  await page.click('#btnApply');
  await waitFor('asked again', async () => (await page.$$('#notice .choice')).length === 2);
  await page.click('#btnCancel');
  const before = ctx.sent('/config', 'POST').length;
  await page.click('#notice .choice:text("Keep this page\'s change")');
  await h.sleep(300);
  assert.strictEqual(ctx.sent('/config', 'POST').length, before);
  assert.strictEqual(await page.isVisible('#notice .choice'), false);
  assert.strictEqual((await d.config()).channels[0].memo, 'from the other page at last');
  assert.deepStrictEqual(ctx.errors, []);
});

h.run();
