/*
 * The channel list: one row per channel the service offers, filled from the
 * configuration, with the selection and the status cells. Choosing a row
 * hands it to the editor through the hooks it sets.
 */
import { ParseInt, str } from './util.js';
import { state, channels, firstSource } from './state.js';

var TXT_FAILED = 'FAILED: ';
var TXT_FAILED_RESTART = 'FAILED, restart pending: ';
var TXT_CAUSE = ' is enabled but not running: ';
var TXT_CAUSE_RESTART = ' is enabled but not running, and the service starts it again by itself: ';
var FLEX_COLS = [1, 3];   // Media Source and Memo
var FLEX_MIN = 60;        // pixels
var fitted = 0;           // the panel's width the table was last fitted to

// set by the editor: show channel n; open the selected channel for editing
var hooks = { show: function () {}, edit: function () {} };

export var chlist = {
  $body: null,
  onShow: function (fn) { hooks.show = fn; },
  onEdit: function (fn) { hooks.edit = fn; },
  build: function (n) {
    chlist.$body = $('#chTable tbody').empty();
    for (var i = 1; i <= n; i++) {
      var $tr = $('<tr>').attr('data-ch', i);
      for (var c = 0; c < 5; c++) $tr.append('<td></td>');
      chlist.$body.append($tr);
    }
    chlist.$body.on('click', 'tr', function () {
      if (state.editing) return;
      var n = ParseInt($(this).attr('data-ch'));
      if (n <= channels().length) chlist.select(n);
    });
    chlist.$body.on('dblclick', 'tr', function () {
      if (state.editing) return;
      var n = ParseInt($(this).attr('data-ch'));
      if (n <= channels().length) { chlist.select(n); hooks.edit(); }
    });
  },
  rows: function () { return chlist.$body ? chlist.$body.children('tr').length : 0; },
  row: function (n) { return chlist.$body.children('tr').eq(n - 1); },
  cell: function (n, c) { return chlist.row(n).children('td').eq(c); },
  fill: function () {
    var list = channels();
    chlist.$body.children('tr').each(function (i) {
      var $td = $(this).children('td');
      var ch = list[i];
      $(this).toggleClass('configured', !!ch);
      if (!ch) {
        $td.eq(0).text(''); $td.eq(1).text('').removeAttr('title'); $td.eq(2).text(''); $td.eq(3).text('').removeAttr('title');
        $td.eq(4).empty();
        return;
      }
      var s = firstSource(ch) || {};
      var url = str(s.url);
      $td.eq(0).text(String(i + 1));
      $td.eq(1).text(' ' + url).attr('title', url);
      $td.eq(2).text(ch.bind ? String(ch.bind) : '');
      $td.eq(3).text(str(ch.memo)).attr('title', str(ch.memo));
    });
  },
  // Marks row n (0: none) as the selection; a configured channel is shown.
  highlight: function (n) {
    chlist.$body.children('tr').removeClass('selected');
    state.selRow = n;
    if (n > 0) chlist.row(n).addClass('selected');
    chlist.showCause();
  },
  // Under the list, whole: why the selected channel is not running.
  showCause: function () {
    var n = state.selRow, s = n > 0 && state.channelStatus ? state.channelStatus[n - 1] : null;
    var cause = s ? str(s.cause) : '';
    var text = cause ? 'Channel ' + n + (s.restartPending === true ? TXT_CAUSE_RESTART : TXT_CAUSE) + cause : '';
    $('#chCause').text(text).toggleClass('shown', !!cause);
  },
  select: function (n) {
    chlist.highlight(n);
    if (n > 0 && n <= channels().length) hooks.show(n);
  },
  // The state and status text of channel n; an enabled channel that is not
  // running tells why (cause), in place of the "IDLE" of one that was
  // stopped, and whether the service starts it again by itself (restart).
  setStatus: function (n, st, text, cause, restart) {
    if (cause) text = (restart ? TXT_FAILED_RESTART : TXT_FAILED) + cause;
    // a cell too narrow for its text cuts it; the whole text is its tool tip
    var $c = chlist.cell(n, 4).empty().attr('title', text).toggleClass('failed', !!cause);
    $c.append($('<img class="state">').attr('src', String(st) + '.png'), document.createTextNode(' ' + text));
  },
  resizable: function () {
    $('#chTable').colResizable({
      liveDrag: true, headerOnly: true, resizeMode: 'overflow',
      gripInnerHtml: "<div class='grip'></div>", draggingClass: 'dragging'
    });
    fitted = 0;
    chlist.fit();
    // bound after the resizer's own handler, which runs first
    $(window).off('resize.chlist').on('resize.chlist', chlist.fit);
  },
  // The resizer lays the table out by its contents, each column as wide as
  // it was last taken to be, and takes the widths again at every change of
  // the window's width: left alone, the table squeezes its columns into a
  // narrower panel and never grows past the width it had when the page was
  // loaded. It fills its panel instead: Media Source and Memo take what the
  // panel gained or lost, in proportion to their widths (each keeps at least
  // FLEX_MIN), the other columns keep theirs, and a table dragged wider than
  // its panel stays that much wider. The table's least width is the sum of
  // its columns, so that its layout keeps them.
  fit: function () {
    var $t = $('#chTable');
    var $th = $t.find('thead th');
    if (!$th.length) return;
    var panel = $('#left').width();
    var table = $t.outerWidth();
    var gap = panel + (fitted ? Math.max(0, table - fitted) : 0) - table;
    fitted = panel;
    var widths = FLEX_COLS.map(function (c) { return $th.eq(c).width(); });
    var first = Math.round(gap * widths[0] / (widths[0] + widths[1]));
    var grown = 0;
    [first, gap - first].forEach(function (d, k) {
      var w = Math.max(FLEX_MIN, widths[k] + d);
      $th.eq(FLEX_COLS[k]).width(w);
      grown += w - widths[k];
    });
    $t.css('min-width', (table + grown) + 'px');
    // the resizer takes the columns as they are now and moves its grips
    $(window).triggerHandler('resize.JColResizer');
  }
};
