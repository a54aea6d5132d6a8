// Browser tests of texts typed with blanks into the option dialogs (the
// format dialog's tabs and the video codec tab's free-text lists): each
// text a dialog writes into an option reaches the transcoder as one word
// (stored quoted where it needs it, shown again as typed); the texts that
// cannot be carried where they go are refused with their reason (a blank in
// the SRT address's host, a blank in a playlist name of an HLS ladder); the
// overlay tab says when the video is copied, where no overlay is drawn.
// Last, an HLS ladder set through the page with blanks in its folder, its
// base URL and its master playlist name, read back from its output.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const h = require('./lib/harness');
const { test, assert, waitFor, channel, config, noticeLines } = h;
const { videoTab, formatTab, okVideo, okFormat, cell, caseChannel, storedTwice } = require('./lib/dialogs');

const target = (ch) => ch.output.targets[0];
let site = '';   // the "/runtime" web site, the MPEG-TS provider's default
const hls = (url) => ({ format: 'hls', url });

// Each case: a channel (target, source), what is typed, what is stored, and
// the fields that must show the typed texts again when the dialog reopens.
const CASES = [
  {
    name: 'HLS: key info file, base URL and master playlist name',
    target: hls('/media/ladder/high.m3u8'),
    steps: async (p) => {
      await p.click('#tabAdd'); await p.fill('#tUrl', '/media/ladder/low.m3u8');
      await formatTab(p, 'HLS Config');
      await p.fill('#hlsKey', '/keys/live key.info'); await p.fill('#hlsBase', "http://cdn.example/Bob's live/");
      await p.fill('#hlsMaster', 'master list.m3u8');
      await okFormat(p);
    },
    check: (ch) => assert.deepStrictEqual(ch.output.formatOptions, ["-hls_key_info_file '/keys/live key.info'",
      "-hls_base_url 'http://cdn.example/Bob'\"'\"'s live/'", "-master_pl_name 'master list.m3u8'"]),
    shown: { tab: 'HLS Config', fields: { '#hlsKey': '/keys/live key.info', '#hlsBase': "http://cdn.example/Bob's live/",
      '#hlsMaster': 'master list.m3u8' } }
  },
  {
    name: 'SRT: the local and backup addresses of a caller',
    target: { format: 'srt', url: 'srt://10.1.1.1:9000' },
    steps: async (p) => {
      await formatTab(p, 'SRT Config'); await p.selectOption('#srtMode', 'caller');
      await p.fill('#srtLocal1', 'fe80::1 eth0'); await p.fill('#srtRemote2', '10.3.3.3'); await p.fill('#srtLocal2', 'a b');
      await okFormat(p);
    },
    check: (ch) => assert.deepStrictEqual(ch.output.formatOptions,
      ["-program program_num=1:title='Program01':if=0", "-metadata service_provider='" + site + "'",
        '-mode caller', "-localaddr 'fe80::1 eth0'", '-backup_remote 10.3.3.3', "-backup_local 'a b'"]),
    shown: { tab: 'SRT Config', fields: { '#srtLocal1': 'fe80::1 eth0', '#srtLocal2': 'a b' } }
  },
  {
    name: 'MPEG-TS input: a PID and a program typed with blanks',
    steps: async (p) => {
      await formatTab(p, 'MPEG-TS Input');
      await p.click('#tsInAdd'); await cell(p, 'tsInTable', 1, 2, ' 0x1 00 ');
      await p.click('#tsInAdd'); await cell(p, 'tsInTable', 2, 1, '2 1');
      await okFormat(p);
    },
    check: (ch) => assert.deepStrictEqual(ch.input.map, ["#'0x1 00'", "p:'2 1'"]),
    shownCells: { table: 'tsInTable', cells: [[1, 2, '0x1 00'], [2, 1, '2 1']] }
  },
  {
    name: 'MPEG-TS output: PIDs, program name and provider',
    steps: async (p) => {
      await formatTab(p, 'MPEG-TS Output');
      await p.fill('#tsVideo', '300 1'); await p.fill('#tsPmt', '0x1001'); await p.fill('#tsProvider', 'ACME TV');
      await cell(p, 'tsProgTable', 1, 2, 'News 24');
      await okFormat(p);
    },
    check: (ch) => assert.deepStrictEqual(ch.output.formatOptions, ["-program program_num=1:title='News 24':if=0",
      '-mpegts_pmt_start_pid 0x1001', "-streamid '0:300 1'", "-metadata service_provider='ACME TV'"]),
    shown: { tab: 'MPEG-TS Output', fields: { '#tsVideo': '300 1', '#tsProvider': 'ACME TV' } }
  },
  {
    name: 'RTMP: flash version and SWF URL as typed (the service quotes them)',
    target: { format: 'rtmp', url: 'rtmp://127.0.0.1/live/ch' },
    steps: async (p) => {
      await formatTab(p, 'RTMP Config');
      await p.fill('#rtmpFlash', 'FMLE/3.0 (compatible; tovul)'); await p.fill('#rtmpSwf', 'http://s/player 1.swf');
      await okFormat(p);
    },
    check: (ch) => assert.deepStrictEqual(target(ch).rtmp,
      { flashVer: 'FMLE/3.0 (compatible; tovul)', swfUrl: 'http://s/player 1.swf', user: '', passwd: '' }),
    shown: { tab: 'RTMP Config', fields: { '#rtmpFlash': 'FMLE/3.0 (compatible; tovul)' } }
  },
  {
    name: 'Video codec tab: a profile and a level typed with blanks',
    steps: async (p) => {
      await videoTab(p, 'H.264/HEVC/VPX/AV1 Encodings');
      await p.fill('#cProfile', 'high 10'); await p.fill('#cLevel', '4 .1');
      await p.click('#dlgVideo .ok');
    },
    check: (ch) => assert.deepStrictEqual(target(ch).video.options,
      ["-profile:v 'high 10'", '-pix_fmt:v yuv420p', "-level:v '4 .1'", '-preset:v faster']),
    shown: { video: 'H.264/HEVC/VPX/AV1 Encodings', fields: { '#cProfile': 'high 10', '#cLevel': '4 .1' } }
  },
  {
    name: 'Custom: parameters kept as typed, their own quotes included',
    target: { format: 'dash', url: '/media/dash/live.mpd' },
    steps: async (p) => {
      await formatTab(p, 'Custom Param');
      await p.fill('#customTgt', "-metadata title='Live show'");
      await okFormat(p);
    },
    check: (ch) => assert.strictEqual(ch.output.customOptions, "-metadata title='Live show'"),
    shown: { tab: 'Custom Param', fields: { '#customTgt': "-metadata title='Live show'" } }
  }
];

// The typed texts shown again in the reopened editor, on the tab the case
// names; the dialog is then closed with "OK".
async function shownAgain(ctx, page, c) {
  if (c.shown) {
    if (c.shown.video) await videoTab(page, c.shown.video); else await formatTab(page, c.shown.tab);
    for (const [sel, text] of Object.entries(c.shown.fields)) assert.strictEqual(await page.inputValue(sel), text, sel);
  } else {
    await formatTab(page, 'MPEG-TS Input');
    for (const [r, col, text] of c.shownCells.cells) {
      assert.strictEqual(await page.textContent('#' + c.shownCells.table + ' tbody tr:nth-child(' + r + ') td:nth-child(' + col + ')'), text);
    }
  }
  await ctx.snap(c.name);
  if (c.shown && c.shown.video) await okVideo(page); else await okFormat(page);
}

test('a text with blanks in each format dialog is one word of the options, shown again as typed', async (ctx) => {
  const d = await ctx.daemon({ config: config(CASES.map(caseChannel)) });
  const page = await ctx.open();
  site = JSON.parse(await (await fetch(h.BASE + '/runtime')).text()).website;
  const failures = [];
  for (let i = 0; i < CASES.length; i++) await storedTwice(ctx, d, page, i + 1, CASES[i], failures, (p) => shownAgain(ctx, p, CASES[i]));
  assert.deepStrictEqual(failures, []);
});

test('texts that cannot be carried where they go are refused with their reason', async (ctx) => {
  const d = await ctx.daemon({ config: config([channel('/tmp/in.mp4', { format: 'srt', url: 'srt://10.1.1.1:9000' }),
    channel('/tmp/in.mp4', hls('/media/Live Ü/high.m3u8'))]) });
  const page = await ctx.open();
  const before = await d.configText();

  // the SRT address's host: the dialog stays open
  await h.edit(page, 1);
  await formatTab(page, 'SRT Config'); await page.selectOption('#srtMode', 'caller');
  await page.fill('#srtRemote1', '10.2.2.2 x');
  await okFormat(page);
  assert.strictEqual(ctx.dialogs.pop().message,
    'The Remote IP of connection 1 holds a blank, which the SRT address cannot carry. Please remove it.');
  assert.ok(await page.isVisible('#dlgFormat'), 'the dialog stays open');
  await page.click('#dlgFormat .cancel');
  await page.click('#btnCancel');

  // a playlist name of an HLS ladder: Apply is refused, naming the target and the character
  await h.edit(page, 2);
  await page.click('#tabAdd');
  await page.fill('#tUrl', '/media/Live Ü/low res.m3u8');
  const posts = ctx.sent('/config', 'POST').length;
  await page.click('#btnApply');
  const reason = /channel 2 target 2 "url" \(playlist "low res" of the HLS ladder in "\/media\/Live Ü\/"\) holds a blank/;
  await waitFor('the reason on the page', async () => (await noticeLines(page)).some((l) => reason.test(l)));
  await ctx.snap('ladder refused');
  // refused by the page itself: nothing was sent
  assert.strictEqual(ctx.sent('/config', 'POST').length, posts);
  assert.strictEqual(await d.configText(), before);
  // renamed, it is taken
  await page.fill('#tUrl', '/media/Live Ü/low_res.m3u8');
  await h.apply(page);
  assert.deepStrictEqual((await d.config()).channels[1].output.targets.map((t) => t.url),
    ['/media/Live Ü/high.m3u8', '/media/Live Ü/low_res.m3u8']);
});

test('the overlay tab says that no overlay is drawn on copied video, naming the targets', async (ctx) => {
  const two = channel('/tmp/in.mp4', hls('/media/ladder/high.m3u8'));
  two.output.targets.push(JSON.parse(JSON.stringify(two.output.targets[0])));
  two.output.targets[1].url = '/media/ladder/low.m3u8';
  two.output.targets[1].video.codec = 'copy';
  await ctx.daemon({ config: config([channel('/tmp/in.mp4'), two]) });
  const page = await ctx.open();
  const note = () => page.textContent('#oCopyNote');

  await h.edit(page, 1);
  await videoTab(page, 'Overlay');
  assert.strictEqual(await note(), '');
  assert.ok(!(await page.isVisible('#oCopyNote')), 'no note while the video is encoded');
  await page.click('#dlgVideo .cancel');
  await page.selectOption('#vCodec', 'copy');
  assert.ok(!(await page.isDisabled('#btnVideoAdv')), 'Advanced opens with copied video');
  await videoTab(page, 'Overlay');
  assert.strictEqual(await note(), 'An overlay cannot be drawn on copied video (Encoding "Original"): this target goes out without it.');
  assert.ok(await page.isVisible('#oCopyNote'));
  await ctx.snap('one target copied');
  await page.click('#dlgVideo .cancel');
  await page.click('#btnCancel');

  // from the target that encodes, the note names the one that copies
  await h.edit(page, 2);
  await videoTab(page, 'Overlay');
  assert.strictEqual(await note(), 'An overlay cannot be drawn on copied video (Encoding "Original"): target "low.m3u8" goes out without it.');
  await ctx.snap('second target copied');
  await page.click('#dlgVideo .cancel');
  await page.click('#btnCancel');
});

/* ------------------------------------------------------------ end to end */

test('an HLS ladder with blanks in its folder, base URL and master playlist name comes out as typed', async (ctx) => {
  const { work, video, folder } = h.videoAndFolder('words', 12, 'Live Ü');
  const d = await ctx.daemon({ transcoder: 'standin',
    config: config([channel(video, hls(path.join(folder, 'high.m3u8')))], { autoRestart: 1, log: 32 }) });
  const page = await ctx.open();
  await h.edit(page, 1);
  await page.click('#tabAdd');
  await page.fill('#tUrl', path.join(folder, 'low.m3u8'));
  await page.selectOption('#vSize', 'qvga');
  await formatTab(page, 'HLS Config');
  await page.fill('#hlsBase', 'http://cdn.example/live stream/');
  await page.fill('#hlsMaster', 'master list.m3u8');
  await okFormat(page);
  await h.apply(page);

  await page.click('#chTable tbody tr:nth-child(1)');
  await page.click('#btnStart');
  const master = path.join(folder, 'master list.m3u8');
  await waitFor('the master playlist and both variants', () =>
    [master, path.join(folder, 'high.m3u8'), path.join(folder, 'low.m3u8')].every((f) => fs.existsSync(f)), 60000);
  await waitFor('three segments of the low variant', () =>
    (fs.readFileSync(path.join(folder, 'low.m3u8'), 'utf8').match(/#EXTINF/g) || []).length >= 3, 60000);
  await ctx.snap('running');
  await page.click('#btnStop');
  await waitFor('idle', async () => (await d.status()).channels[0].state === 'idle', 30000);

  const listed = fs.readFileSync(master, 'utf8');
  assert.match(listed, /\nhigh\.m3u8\n/, listed);
  assert.match(listed, /\nlow\.m3u8\n/, listed);
  assert.match(fs.readFileSync(path.join(folder, 'low.m3u8'), 'utf8'), /\nhttp:\/\/cdn\.example\/live stream\/low\d+\.ts\n/);
  // no word of the options taken for an output of its own
  for (const dir of [d.dir, work, folder]) {
    for (const f of fs.readdirSync(dir)) assert.ok(!/^(list|stream)/.test(f), dir + ': ' + f);
  }
  // the low variant as ffprobe reads it, from its own segments
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width,height', '-of', 'json',
    path.join(folder, 'low0.ts')]);
  const streams = JSON.parse(probe.stdout).streams;
  console.log('low variant: ' + JSON.stringify(streams) + '\nmaster playlist:\n' + listed);
  assert.deepStrictEqual(streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
  assert.strictEqual(streams.find((s) => s.codec_type === 'video').width, 320);
});

h.run();
