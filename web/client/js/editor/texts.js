/*
 * The texts of a channel that a start of it refuses: a line break in an
 * address or an RTMP login, or a double quote in one that the transcoder's
 * argument string puts between double quotes. The service takes any
 * document; Apply refuses such a channel itself, naming the channel, the
 * field and the character as the start would.
 */

// source formats whose address is not put between quotes
var SOURCE_UNQUOTED = ['device', 'rtp_native'];
// target formats whose address (and RTMP login) is put between quotes
var TARGET_QUOTED = ['file', 'ftp', 'rtmp', 'hls', 'dash', 'decklink', 'ndi'];

function lower(v) { return typeof v === 'string' ? v.toLowerCase() : ''; }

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
    var why = fault(name + 'source "url"', s.url, SOURCE_UNQUOTED.indexOf(lower(s.format)) < 0);
    if (why) return why;
  }
  for (var j = 0; j < targets.length; j++) {
    var t = targets[j] || {};
    var quoted = TARGET_QUOTED.indexOf(lower(t.format)) >= 0;
    var problem = fault(name + 'target "url"', t.url, quoted);
    if (!problem && /^rtmp/i.test(typeof t.url === 'string' ? t.url : '') && t.rtmp) {
      problem = fault(name + 'target "rtmp" "user"', t.rtmp.user, quoted) ||
        (t.rtmp.user ? fault(name + 'target "rtmp" "passwd"', t.rtmp.passwd, quoted) : '');
    }
    if (problem) return problem;
  }
  return '';
}
