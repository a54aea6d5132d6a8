/*
 * The texts of a channel that a start of it refuses: a line break in an
 * address or an RTMP text, a double quote in one that the transcoder's
 * argument string puts between double quotes, or a blank, tab or comma in a
 * playlist name of an HLS ladder (HLS targets sharing a folder), which the
 * ladder's variant map cannot carry. The service takes any
 * document; Apply refuses such a channel itself, naming the channel, the
 * field and the character as the start would.
 */
import { str } from '../util.js';

// source formats whose address is not put between quotes
var SOURCE_UNQUOTED = ['device', 'rtp_native'];
// target formats whose address (and RTMP login) is put between quotes
var TARGET_QUOTED = ['file', 'ftp', 'rtmp', 'hls', 'dash', 'decklink', 'ndi'];

function fault(field, text, quoted) {
  if (typeof text !== 'string') return '';
  if (/[\r\n]/.test(text)) return field + ' holds a line break';
  if (quoted && text.indexOf('"') >= 0) return field + ' holds a double quote';
  return '';
}

// The refusal of channel n (from 1) as a start would give it, as in
// 'channel 2 target "url" holds a double quote'; '' when it has none.
export function channelTextProblem(n, ch) {
  var name = 'channel ' + n + ' ';
  var sources = (ch && ch.input && Array.isArray(ch.input.sources)) ? ch.input.sources : [];
  var targets = (ch && ch.output && Array.isArray(ch.output.targets)) ? ch.output.targets : [];
  for (var i = 0; i < sources.length; i++) {
    var s = sources[i] || {};
    var why = fault(name + 'source "url"', s.url, SOURCE_UNQUOTED.indexOf(str(s.format).toLowerCase()) < 0);
    if (why) return why;
  }
  for (var j = 0; j < targets.length; j++) {
    var t = targets[j] || {};
    var quoted = TARGET_QUOTED.indexOf(str(t.format).toLowerCase()) >= 0;
    var problem = fault(name + 'target "url"', t.url, quoted);
    if (!problem && /^rtmp/i.test(str(t.url)) && t.rtmp) {
      problem = fault(name + 'target "rtmp" "user"', t.rtmp.user, quoted) ||
        (t.rtmp.user ? fault(name + 'target "rtmp" "passwd"', t.rtmp.passwd, quoted) : '') ||
        fault(name + 'target "rtmp" "flashVer"', t.rtmp.flashVer, true) ||
        fault(name + 'target "rtmp" "swfUrl"', t.rtmp.swfUrl, true);
    }
    if (problem) return problem;
  }
  return ladderProblem(name, targets);
}

// The folder of an HLS target's address, with its last slash; '' for none.
function hlsFolder(url) {
  var slash = url.lastIndexOf('/');
  return slash < 0 ? '' : url.slice(0, slash + 1);
}

// The playlist name of an HLS target: its file name without the extension.
function hlsVariantName(url) {
  var start = url.lastIndexOf('/') + 1, dot = url.lastIndexOf('.');
  return url.slice(start, dot >= start ? dot : url.length);
}

// Two or more HLS targets in one folder make a ladder; a blank, tab or comma
// in one of their playlist names refuses the start.
function ladderProblem(name, targets) {
  var folders = {};
  targets.forEach(function (t, j) {
    if (!t || str(t.format).toLowerCase() !== 'hls' || typeof t.url !== 'string') return;
    var folder = hlsFolder(t.url);
    (folders[folder] = folders[folder] || []).push(j);
  });
  for (var folder in folders) {
    var members = folders[folder];
    if (members.length < 2) continue;
    for (var k = 0; k < members.length; k++) {
      var playlist = hlsVariantName(targets[members[k]].url);
      var bad = playlist.search(/[ \t,]/);
      if (bad < 0) continue;
      var held = { ' ': 'a blank', '\t': 'a tab', ',': 'a comma' }[playlist[bad]];
      return name + 'target ' + (members[k] + 1) + ' "url" (playlist "' + playlist + '" of the HLS ladder in "' +
        folder + '") holds ' + held + " (the ladder's variant map cannot carry one in a playlist name)";
    }
  }
  return '';
}
