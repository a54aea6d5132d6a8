// Steps in the option dialogs ("Advanced Video Settings", "Advanced Format
// Settings") and the run of a table of option cases through them, for the
// browser tests that set options through the page.
'use strict';

const { assert, channel, edit, apply } = require('./harness');

// Opens a tab of the video dialog, opening the dialog first if it is closed.
async function videoTab(page, tab) {
  if (!(await page.isVisible('#dlgVideo'))) await page.click('#btnVideoAdv');
  await page.click('#dlgVideo .tabBar a:text-is("' + tab + '")');
}

// Opens a tab of the format dialog, opening the dialog first if it is closed.
async function formatTab(page, tab) {
  if (!(await page.isVisible('#dlgFormat'))) await page.click('#btnFormatAdv');
  await page.click('#dlgFormat .tabBar a:text-is("' + tab + '")');
}

async function okVideo(page) { await page.click('#dlgVideo .ok'); }
async function okFormat(page) { await page.click('#dlgFormat .ok'); }

// a cell of an in-place table: click opens the row, then type
async function cell(page, table, row, col, text) {
  await page.click('#' + table + ' tbody tr:nth-child(' + row + ') td:nth-child(' + col + ')');
  await page.fill('#' + table + ' tbody tr:nth-child(' + row + ') td:nth-child(' + col + ') input', text);
}

// The channel of a case: a file input, the case's target and source settings.
function caseChannel(c) {
  const ch = channel('/tmp/in.mp4', c.target);
  if (c.source) Object.assign(ch.input.sources[0], c.source);
  return ch;
}

// Runs case c on channel n of the page: c.steps(page) sets it through the
// dialogs and Apply stores it; c.check(stored) judges the channel the service
// stored. Then the editor opens again, reopened(page) runs in it when given,
// and Apply must store the same channel again (the dialogs read back what
// they wrote); c.after(page, n) runs last when given. A failure goes to
// failures, with a screenshot, and leaves the editor.
async function storedTwice(ctx, daemon, page, n, c, failures, reopened) {
  try {
    await edit(page, n);
    await c.steps(page);
    await apply(page);
    const stored = (await daemon.config()).channels[n - 1];
    c.check(stored);
    await edit(page, n);
    if (reopened) await reopened(page);
    await apply(page);
    assert.deepStrictEqual((await daemon.config()).channels[n - 1], stored, 'applied again without changes');
    if (c.after) await c.after(page, n);
  } catch (e) {
    failures.push(c.name + ': ' + e.message);
    await ctx.snap(c.name + ' failed');
    if (await page.evaluate(() => window.__tovulTest.state().editing)) await page.click('#btnCancel').catch(() => {});
    await page.keyboard.press('Escape');
  }
}

module.exports = { videoTab, formatTab, okVideo, okFormat, cell, caseChannel, storedTwice };
