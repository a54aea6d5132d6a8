// Browser tests of the web client when requests fail, against the real
// daemon: the service stopped and started again, a login ended by a
// password changed from another page, an upload the service refuses, and a
// status poll that gets no answer. Whatever fails is told in the notice box,
// the page's copy of the configuration stays as the service holds it, and an
// edit stays open for another try.
'use strict';

const fs = require('fs');
const path = require('path');
const h = require('./lib/harness');
const { test, assert, waitFor, channel, config, noticeLines, waitLine } = h;
const { spawnSync } = require('child_process');

const PROGRESS = 'frame=  50 fps=25 q=28.0 size=  256kB time=00:01:02.00 bitrate=1500kbits/s\\r';
const RUNNING_FAKE = { FAKE_OUTPUT: PROGRESS, FAKE_REPEAT: '100000', FAKE_INTERVAL: '0.5' };

const UNREACHABLE = 'the service cannot be reached.';
const LOGIN_ENDED = 'the login has ended.';
const STATUS_UNREACHABLE = 'The service cannot be reached: the states shown are the last known.';
const STATUS_LOGIN = 'The login has ended: the states shown are the last known.';
const APPLY_AGAIN = ' The edit is still open: Apply again, or Cancel.';
const SETTINGS_AGAIN = ' They are still in the dialog: OK again, or Cancel.';
const LEAVE = 'Leave this page for the login page?\nWhat has not been applied yet is lost.';

const row = (n) => '#chTable tbody tr:nth-child(' + n + ')';

async function pageConfig(page) {
  return page.evaluate(() => window.__tovulTest.state().jsonConfig);
}

test('the service stopped: every change and action fails and says so; the page recovers when it is back', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4')]), fake: RUNNING_FAKE });
  const page = await ctx.open();
  await page.waitForFunction(() => window.__tovulTest.state().channelStatus.length === 1);
  assert.strictEqual(await page.isVisible('#notice'), false);
  const stored = await d.configText();
  const copy = await pageConfig(page);
  await d.stop();
  await waitLine(page, STATUS_UNREACHABLE);

  // the channel buttons: each failure on the channel's line, the copy unchanged
  const actions = [
    // button, line
    ['#btnStart', 'Channel start error! Channel 1: ' + UNREACHABLE],
    ['#btnStop', 'Channel stop error! Channel 1: ' + UNREACHABLE],
    ['#btnPreview', 'Channel preview error! Channel 1: ' + UNREACHABLE]
  ];
  for (const [button, line] of actions) {
    await page.click(button);
    await waitLine(page, line);
  }
  assert.strictEqual(await page.isVisible('#player'), false);

  // Global Settings: the dialog stays open with what was typed
  await page.click('#btnSettings');
  await page.check('#gAutoRun');
  await page.fill('#gAcl', '+127.0.0.1');
  await page.click('#dlgSettings .ok');
  await waitLine(page, 'Global Settings error! The settings were not saved: ' + UNREACHABLE + SETTINGS_AGAIN);
  assert.strictEqual(await page.isVisible('#dlgSettings'), true);
  assert.strictEqual(await page.textContent('#dlgSettings .failure'), 'Not saved: ' + UNREACHABLE);
  assert.strictEqual(await page.inputValue('#gAcl'), '+127.0.0.1');
  await ctx.snap('settings not saved');

  // the import from the same dialog: the page is not left
  const file = h.tmpFile('import.json', JSON.stringify(config([channel('/media/one.mp4')])));
  await page.setInputFiles('#importFile', file);
  await waitLine(page, 'Import error! <import.json> was not imported: ' + UNREACHABLE);
  assert.strictEqual(await page.textContent('#dlgSettings .failure'), 'Not imported: ' + UNREACHABLE);
  assert.strictEqual(await page.inputValue('#importFile'), '');
  await page.click('#btnExport');
  await waitLine(page, 'Export error! The configuration was not exported: ' + UNREACHABLE);
  assert.strictEqual(await page.textContent('#dlgSettings .failure'), 'Not exported: ' + UNREACHABLE);
  await page.click('#dlgSettings .cancel');

  await page.click('#btnRemove');
  await waitLine(page, 'Remove Channel error! Channel 1 was not removed: ' + UNREACHABLE);
  assert.strictEqual(await page.textContent(row(1) + ' td:nth-child(2)'), ' /tmp/a.mp4');

  // Apply of a new channel: the edit stays open, the list does not show it
  await page.click('#btnNew');
  await page.waitForSelector(row(2) + ' #sUrl');
  await page.fill('#sUrl', '/media/new.mp4');
  await page.fill('#sMemo', 'kept');
  await page.click('#btnApply');
  await waitLine(page, 'Apply error! Channel 2 was not saved: ' + UNREACHABLE + APPLY_AGAIN);
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().editing), true);
  assert.strictEqual(await page.inputValue(row(2) + ' #sUrl'), '/media/new.mp4');
  assert.deepStrictEqual(await pageConfig(page), copy, 'the page keeps the document as the service holds it');
  assert.deepStrictEqual(ctx.errors, []);
  await ctx.snap('apply not saved');

  // the service back: the status line goes by itself, nothing was stored meanwhile
  await d.restart();
  await waitLine(page, STATUS_UNREACHABLE, true);
  assert.strictEqual(await d.configText(), stored);
  await ctx.snap('service back');
  // started anew, the service numbers its document anew: the page's copy,
  // still the document in use, takes the new number and is not refused
  await h.apply(page);
  await waitLine(page, 'Apply error! Channel 2 was not saved: ' + UNREACHABLE + APPLY_AGAIN, true);
  const doc = await d.config();
  assert.deepStrictEqual(doc.channels.map((c) => [c.input.sources[0].url, c.memo]), [['/tmp/a.mp4', ''], ['/media/new.mp4', 'kept']]);
  assert.deepStrictEqual(await pageConfig(page), doc, 'the page took the service\'s answer');

  await page.click('#btnSettings');
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#btnExport')]);
  assert.strictEqual(dl.suggestedFilename(), 'tovul.json');
  assert.deepStrictEqual(JSON.parse(fs.readFileSync(await dl.path(), 'utf8')), doc);
  await page.click('#dlgSettings .cancel');
  await page.click(row(1));
  await page.click('#btnStart');
  await waitFor('channel 1 running', async () => (await d.status()).channels[0].state === 'running');
  await waitFor('the box empty', async () => !(await page.isVisible('#notice')));
  assert.strictEqual((await pageConfig(page)).channels[0].enable, true);
  assert.deepStrictEqual(ctx.errors, []);
});

test('the password changed from another page: the first page is told the login has ended and keeps its edit', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4')]) });
  const page = await ctx.open();
  await h.edit(page, 1);
  await page.fill('#sMemo', 'from the first page');

  const other = await ctx.otherPage();
  await other.click('#btnSettings');
  await other.fill('#gPass', 'n3w pass');
  await h.settingsOk(other);
  d.login('n3w pass');

  await page.click('#btnApply');
  await waitLine(page, 'Apply error! Channel 1 was not saved: ' + LOGIN_ENDED + APPLY_AGAIN);
  await waitLine(page, STATUS_LOGIN);
  await page.click('#btnStart');
  await waitLine(page, 'Channel start error! Channel 1: ' + LOGIN_ENDED);
  assert.strictEqual(await page.isVisible('#notice .login'), true);
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().editing), true);
  assert.strictEqual(await page.inputValue('#sMemo'), 'from the first page');
  assert.strictEqual((await pageConfig(page)).channels[0].enable, false);
  await ctx.snap('login ended');
  const doc = await d.config();
  assert.deepStrictEqual([doc.channels[0].memo, doc.channels[0].enable, doc.global.loginPass], ['', false, 'n3w pass']);

  // the login page is offered; the open edit is dropped only on a yes
  ctx.dialogAnswers.push(false);
  await page.click('#notice .login');
  await waitFor('the question', () => ctx.dialogs.some((q) => q.message === LEAVE));
  await h.sleep(300);
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().editing), true);
  const left = page.waitForNavigation();
  await page.click('#notice .login');
  await left;
  await page.waitForSelector('input[name=auth]');
  await page.fill('input[name=auth]', 'n3w pass');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
  await h.ready(page);
  assert.strictEqual(await page.isVisible('#notice'), false);
  assert.strictEqual((await pageConfig(page)).global.loginPass, 'n3w pass');
  assert.strictEqual(await page.textContent(row(1) + ' td:nth-child(4)'), '');
});

test('the login ended: the offer, an address typed anew and a reload each reach the login page', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4')]) });
  // a browser that keeps what the service lets it keep
  const page = await ctx.page({ cache: true });
  await ctx.open();
  const r = await fetch(h.BASE + '/config', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(config([channel('/tmp/a.mp4')], { loginPass: 'n3w' })) });
  assert.strictEqual(r.status, 200);
  d.login('n3w');
  await waitLine(page, STATUS_LOGIN);
  await Promise.all([page.waitForNavigation(), page.click('#notice .login')]);
  await page.waitForSelector('input[name=auth]');
  await ctx.snap('login page from the offer');
  const tab = await ctx.bctx.newPage();
  for (const where of ['/', '/index.html']) {
    await tab.goto(h.BASE + where);
    assert.ok(await tab.$('input[name=auth]'), where + ' typed anew gives the login page');
  }
  await tab.close();
  await page.reload();
  await page.waitForSelector('input[name=auth]');
  // logged in again, the page is back, and stays at a reload
  await page.fill('input[name=auth]', 'n3w');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
  await h.ready(page);
  await page.reload();
  await h.ready(page);
  assert.strictEqual((await pageConfig(page)).global.loginPass, 'n3w');
});

test('an upload refused with 400: the service\'s answer is told, the edit stays, nothing changes', async (ctx) => {
  // a hand-written document with an access rule the service cannot read: it is loaded (and matches
  // nothing, so the page is served), but an upload that holds it is refused
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4')], { ipACL: 'deny 127.1' }) });
  const page = await ctx.open();
  const stored = await d.configText();
  // what the service answers to that document sent back as it is
  const r = await fetch(h.BASE + '/config', { method: 'POST', body: stored, headers: { 'Content-Type': 'application/json' } });
  assert.strictEqual(r.status, 400);
  const text = (await r.text()).trim();
  const why = (text || 'the service answered 400 Bad Request').replace(/\.$/, '') + '.';

  await h.edit(page, 1);
  await page.fill('#sMemo', 'refused');
  assert.strictEqual((await h.applyAnswer(page)).status(), 400);
  await waitLine(page, 'Apply error! Channel 1 was not saved: ' + why + APPLY_AGAIN);
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().editing), true);
  assert.strictEqual((await pageConfig(page)).channels[0].memo, '');
  await page.click('#btnCancel');
  assert.strictEqual(await page.textContent(row(1) + ' td:nth-child(4)'), '');
  await page.click('#btnSettings');
  await page.click('#dlgSettings .ok');
  await waitLine(page, 'Global Settings error! The settings were not saved: ' + why + SETTINGS_AGAIN);
  await ctx.snap('refused');
  assert.strictEqual(await d.configText(), stored);
});

test('access rules that would shut out the page\'s own address: refused, told in the dialog, the edit kept', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4')]) });
  const page = await ctx.open();
  const stored = await d.configText();
  await page.click('#btnSettings');
  await page.check('#gAutoRun');
  await page.fill('#gAcl', 'allow 127.0.0.1\ndeny all');
  const answered = h.uploadAnswer(page);
  await page.click('#dlgSettings .ok');
  const r = await answered;
  assert.strictEqual(r.status(), 400);
  const why = 'the change was not applied: the "ipACL" rule "deny all" refuses 127.0.0.1, the address this change' +
    ' comes from (the last rule that covers an address decides): every new connection from there would be refused.';
  assert.strictEqual((await r.headers())['x-tovul-reason'] + '.', why);
  await waitLine(page, 'Global Settings error! The settings were not saved: ' + why + SETTINGS_AGAIN);
  assert.strictEqual(await page.isVisible('#dlgSettings'), true);
  assert.strictEqual(await page.textContent('#dlgSettings .failure'), 'Not saved: ' + why);
  assert.strictEqual(await page.inputValue('#gAcl'), 'allow 127.0.0.1\ndeny all');
  assert.strictEqual(await page.isChecked('#gAutoRun'), true);
  await ctx.snap('own address refused');
  assert.strictEqual(await d.configText(), stored);
  // mended in the same dialog: the rules that let this address in are taken
  await page.fill('#gAcl', 'deny all\nallow 127.0.0.1');
  await h.settingsOk(page);
  assert.strictEqual((await d.config()).global.ipACL, 'deny all\nallow 127.0.0.1');
  await h.ready(await ctx.open());
});

test('Apply of a channel that a start would refuse for its texts: refused by the page, naming channel, field and character', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4'), channel('/tmp/b.mp4')]) });
  const page = await ctx.open();
  const stored = await d.configText();
  const refused = (field) => 'Apply error! Channel 2 was not saved: channel 2 ' + field +
    ' holds a double quote, which a start of the channel refuses.' + APPLY_AGAIN;
  await h.edit(page, 2);
  // the source's address, and after it a file target's
  await page.fill('#sUrl', '/media/a"b.mp4');
  await page.click('#btnApply');
  await waitLine(page, refused('source "url"'));
  await ctx.snap('source refused');
  await page.fill('#sUrl', '/media/ab.mp4');
  await page.selectOption('#tFormat', 'file');
  await page.fill('#tUrl', '/media/out"1.ts');
  await page.click('#btnApply');
  await waitLine(page, refused('target "url"'));
  await waitLine(page, refused('source "url"'), true);
  await ctx.snap('target refused');
  // nothing was sent, and the edit stays open as typed
  assert.strictEqual(ctx.sent('/config', 'POST').length, 0);
  assert.strictEqual(await page.evaluate(() => window.__tovulTest.state().editing), true);
  assert.strictEqual(await page.inputValue('#tUrl'), '/media/out"1.ts');
  assert.strictEqual(await d.configText(), stored);
  // a quote where the argument string puts none is no fault
  await page.selectOption('#tFormat', 'udp');
  await page.fill('#tUrl', 'udp://127.0.0.1:1234?x="y"');
  await h.apply(page);
  await waitLine(page, refused('target "url"'), true);
  assert.strictEqual((await d.config()).channels[1].output.targets[0].url, 'udp://127.0.0.1:1234?x="y"');
});

// Runs a shell command; its failure fails the test.
function sh(cmd) {
  const r = spawnSync('sh', ['-c', cmd]);
  if (r.status !== 0) throw new Error(cmd + ': ' + r.stderr);
}

// Runs fn with the configuration folder read-only (this test's namespace has
// its own mounts), so that every save of the service fails.
async function withReadOnlyConfig(fn) {
  sh('mount --bind /etc/tovul /etc/tovul && mount -o remount,bind,ro /etc/tovul');
  try { await fn(); } finally { sh('umount /etc/tovul'); }
}

test('a refused start says why, as its channel log does; a start or stop whose save fails says it will not last', async (ctx) => {
  const quoted = channel('/tmp/a.mp4', { format: 'file', url: '/tmp/a"b.ts' });
  const d = await ctx.daemon({ config: config([channel('/tmp/a.mp4'), quoted], { log: 32 }), fake: RUNNING_FAKE });
  const page = await ctx.open();
  await page.waitForFunction(() => window.__tovulTest.state().channelStatus.length === 2);

  await page.click(row(2));
  await page.click('#btnStart');
  const cause = 'channel 2 target "url" holds a double quote';
  await waitFor('the refusal', async () => (await noticeLines(page)).some((l) => l.indexOf(cause) >= 0));
  const line = (await noticeLines(page)).find((l) => l.indexOf(cause) >= 0);
  assert.match(line, /^Channel start error! Channel 2: .*channel 2 target "url" holds a double quote\.$/);
  assert.ok(d.channelLog(2).indexOf(cause) >= 0, d.channelLog(2));
  await ctx.snap('start refused');

  const notKept = ': the change is in use but will not survive a restart: the configuration could not be saved:' +
    ' Read-only file system.';
  await page.click(row(1));
  await withReadOnlyConfig(async () => {
    await page.click('#btnStart');
    await waitLine(page, 'Channel start not saved! Channel 1' + notKept);
    await waitFor('channel 1 running', async () => (await d.status()).channels[0].state === 'running');
    await ctx.snap('start not saved');
    await page.click('#btnStop');
    await waitLine(page, 'Channel stop not saved! Channel 1' + notKept);
    await waitFor('channel 1 idle', async () => (await d.status()).channels[0].state === 'idle');
  });
  // saved again: the line goes (the page starts only a channel it has seen idle)
  await page.waitForFunction(() => window.__tovulTest.state().channelStatus[0].state === 'idle');
  await page.click('#btnStart');
  await waitLine(page, 'Channel stop not saved! Channel 1' + notKept, true);
  assert.strictEqual((await d.config()).channels[0].enable, true);
  assert.deepStrictEqual(ctx.errors, []);
});

// The process of the daemon's transcoder (the stand-in copied beside it)
// that runs for the channel whose input is url.
function transcoderOf(d, url) {
  const exe = path.join(d.dir, 'tovul.so');
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      if (fs.readlinkSync('/proc/' + p + '/exe') !== exe) continue;
      const kids = fs.readFileSync('/proc/' + p + '/task/' + p + '/children', 'utf8').trim().split(/\s+/);
      if (kids.some((k) => k && fs.readFileSync('/proc/' + k + '/cmdline', 'utf8').indexOf(url) >= 0)) return Number(p);
    } catch (e) { /* gone, or not the stand-in */ }
  }
  return 0;
}

test('a channel that fails after Start says why in its row, with logging off; a stopped one does not', async (ctx) => {
  const { work: dir, video: clip, folder: ro } = h.videoAndFolder('fail', 3, 'ro');
  const longClip = path.join(dir, 'long.mp4');
  fs.copyFileSync(clip, longClip);
  const empty = path.join(dir, 'empty');
  fs.mkdirSync(empty);
  sh('mount --bind ' + ro + ' ' + ro + ' && mount -o remount,bind,ro ' + ro);
  try {
    const on = (c) => Object.assign(c, { enable: true });
    const loop = on(channel(longClip));
    loop.input.formatOptions = ['-stream_loop -1', '-re'];
    const channels = [
      on(channel(path.join(dir, 'missing.mp4'))),
      on(channel(clip, { format: 'file', url: path.join(ro, 'out.ts') })),
      loop,
      on(channel(clip, { video: Object.assign({}, channel('x').output.targets[0].video, { codec: 'nv264', options: [] }) })),
      on(channel(empty)),
      channel(clip)
    ];
    const d = await ctx.daemon({ config: config(channels, { log: 0 }), transcoder: 'standin' });
    const page = await ctx.open();
    await waitFor('channel 3 running', async () => (await d.status()).channels[2].state === 'running');
    const pid = await waitFor('channel 3\'s transcoder', () => transcoderOf(d, longClip));
    process.kill(pid, 'SIGKILL');

    const expected = [
      [1, /missing\.mp4: No such file or directory; the transcoder ended with exit code [1-9]/],
      [2, /out[-0-9]*\.ts: Read-only file system.*; the transcoder ended with exit code [1-9]/],
      [3, /^the transcoder was ended by signal 9 \(Killed\)$/],
      [4, /\[h264_nvenc @ \w+\] .*; the transcoder ended with exit code [1-9]/],
      [5, /^channel start: no file in folder /]
    ];
    let last = null;   // told when the wait fails
    const st = await waitFor('every cause', async () => {
      const s = await d.status();
      last = s;
      return expected.every(([n, re]) => re.test(s.channels[n - 1].cause || '')) && s;
    }, 60000).catch((e) => { throw new Error(e.message + ': ' + JSON.stringify(last)); });
    // the rows keep their state and status; the cause comes after them, and a
    // folder channel, which the service starts again by itself, says so
    st.channels.slice(0, 5).forEach((c, i) => {
      assert.deepStrictEqual(Object.keys(c), i === 4 ? ['state', 'status', 'cause', 'restartPending'] : ['state', 'status', 'cause']);
      assert.strictEqual(c.state + ' ' + c.status, 'idle IDLE');
    });
    assert.deepStrictEqual(st.channels[5], { state: 'idle', status: 'IDLE' });
    assert.ok(!fs.existsSync(path.join(h.VAR_DIR, 'log', 'tovu_001.log')), 'no channel log with logging off');

    const cell = (n) => page.$eval(row(n) + ' td:nth-child(5)', (td) => ({ text: td.textContent, title: td.title, failed: td.classList.contains('failed') }));
    await page.waitForFunction(() => document.querySelectorAll('#chTable td.failed').length === 5);
    for (const [n, re] of expected) {
      const c = await cell(n);
      assert.ok(c.failed, 'row ' + n);
      assert.ok(c.text.indexOf(n === 5 ? ' FAILED, restart pending: ' : ' FAILED: ') === 0, c.text);
      assert.match(c.title.replace(/^FAILED(, restart pending)?: /, ''), re);
    }
    assert.deepStrictEqual(await cell(6), { text: ' IDLE', title: 'IDLE', failed: false });
    // the selected channel's cause, whole, under the list
    const causeLine = () => page.$eval('#chCause', (e) => (e.classList.contains('shown') ? e.textContent : ''));
    await page.click(row(4));
    await waitFor('channel 4\'s cause', async () => (await causeLine()) ===
      'Channel 4 is enabled but not running: ' + st.channels[3].cause);
    await ctx.snap('failed channels');
    await page.click(row(5));
    await waitFor('channel 5\'s cause', async () => /^Channel 5 is enabled but not running, and the service starts it again by itself: channel start: no file in folder /.test(await causeLine()));
    await page.click(row(6));
    await waitFor('no cause for channel 6', async () => (await causeLine()) === '');

    // stopped by the operator: plain IDLE again, in the answer too
    await page.click(row(1));
    await page.click('#btnStop');
    await page.waitForFunction(() => !document.querySelector('#chTable tbody tr:nth-child(1) td:nth-child(5)').classList.contains('failed'));
    assert.strictEqual((await cell(1)).text, ' IDLE');
    assert.strictEqual((await d.status()).channels[0].cause, undefined);
    assert.strictEqual(await causeLine(), '');
    await ctx.snap('channel 1 stopped');
    assert.deepStrictEqual(ctx.errors, []);
  } finally {
    sh('umount ' + ro);
  }
});

test('a failed stop, preview, import, export or search is told with its reason; a search in its picker too', async (ctx) => {
  await ctx.daemon({ config: config([channel('/tmp/a.mp4')]) });
  const page = await ctx.page();
  const LOGIN_PAGE = '<html><body><form action="login" method="post"><input type="password" name="auth"></form></body></html>';
  const answers = {
    // request, how it fails
    '/channel1?stop': (route) => route.abort('connectionrefused'),
    '/channel1?preview': (route) => route.fulfill({ status: 400, body: 'channel busy' }),
    '/config?import': (route) => route.fulfill({ status: 400, headers: { 'X-Tovul-Reason': 'not%20JSON' }, body: 'invalid document' }),
    '/config?dl=1': (route) => route.fulfill({ status: 200, contentType: 'text/html', body: LOGIN_PAGE }),
    '/decklink_config?output=0': (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'card library failed\n' }),
    '/ndi_config?timeout=1': (route) => route.fulfill({ status: 200, contentType: 'text/html', body: LOGIN_PAGE })
  };
  await page.route((u) => u.origin === h.BASE && answers[u.pathname + u.search.replace(/&_=\d+$/, '')] !== undefined,
    (route) => { const u = new URL(route.request().url()); return answers[u.pathname + u.search.replace(/&_=\d+$/, '')](route); });
  await ctx.open();
  await page.waitForFunction(() => window.__tovulTest.state().channelStatus.length === 1);
  await page.click('#btnStop');
  await waitLine(page, 'Channel stop error! Channel 1: ' + UNREACHABLE);
  await page.click('#btnPreview');
  await waitLine(page, 'Channel preview error! Channel 1: channel busy.');
  assert.strictEqual(await page.isVisible('#player'), false);

  await page.click('#btnSettings');
  const file = h.tmpFile('import.json', JSON.stringify(config([channel('/media/one.mp4')])));
  await page.setInputFiles('#importFile', file);
  await waitLine(page, 'Import error! <import.json> was not imported: invalid document: not JSON.');
  await page.click('#btnExport');
  await waitLine(page, 'Export error! The configuration was not exported: ' + LOGIN_ENDED);
  await page.click('#dlgSettings .cancel');

  await h.edit(page, 1);
  await page.selectOption('#sFormat', 'decklink');
  await page.waitForSelector('#dlDevices tr.failed');
  assert.strictEqual(await page.textContent('#dlDevices tr.failed'), 'Search failed: card library failed.');
  await waitLine(page, 'DeckLink search error! The search failed: card library failed.');
  assert.strictEqual(await page.isDisabled('#dlgDecklink .ok'), true);
  await ctx.snap('decklink search failed');
  await page.click('#dlgDecklink .cancel');
  await page.selectOption('#sFormat', 'ndi');
  await page.waitForSelector('#ndiSources tr.failed');
  assert.strictEqual(await page.textContent('#ndiSources tr.failed'), 'Search failed: ' + LOGIN_ENDED);
  await waitLine(page, 'NDI search error! The search failed: ' + LOGIN_ENDED);
  assert.strictEqual(await page.evaluate(() => document.body.classList.contains('waiting')), false);
  assert.strictEqual(await page.isVisible('#notice .login'), true);
  await ctx.snap('ndi search failed');
  // the poll was answered throughout: its line never came
  assert.strictEqual((await noticeLines(page)).filter((l) => /states shown/.test(l)).length, 0);
});

test('a "/status" without answer: one out at a time, told after its time-out, mended by the next answer', async (ctx) => {
  await ctx.daemon({ config: config([channel('/tmp/a.mp4')]) });
  const page = await ctx.page();
  let hold = false;
  const held = [];
  await page.route((u) => u.origin === h.BASE && u.pathname === '/status', (route) => {
    if (hold) held.push(route); else route.continue();
  });
  await ctx.open();
  await page.waitForFunction(() => window.__tovulTest.state().channelStatus.length === 1);
  hold = true;
  await waitFor('a held poll', () => held.length === 1);
  await h.sleep(5000);
  assert.strictEqual(held.length, 1, 'no second "/status" while one is out');
  assert.strictEqual(await page.isVisible('#notice'), false);
  await waitLine(page, STATUS_UNREACHABLE);
  await ctx.snap('no status answer');
  hold = false;
  for (const r of held) await r.continue().catch(() => {});
  await waitLine(page, STATUS_UNREACHABLE, true);
  assert.strictEqual(await page.isVisible('#notice'), false);
});

h.run();
