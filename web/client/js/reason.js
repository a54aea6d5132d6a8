/*
 * The reason header that the service puts on every refusal (and on a start
 * or stop that acted but could not be saved): why, in one line, whatever the
 * answer's body. Its value is ASCII, with every other byte of the UTF-8 text
 * (and "%" itself) written as "%XX".
 */
var REASON_HEADER = 'X-Tovul-Reason';

// The text of "%XX"-encoded UTF-8; a byte sequence that is not UTF-8 shows
// as the replacement character rather than failing.
export function decodeReason(value) {
  var bytes = [];
  for (var i = 0; i < value.length; i++) {
    var c = value.charCodeAt(i);
    if (c === 37 && /^[0-9A-Fa-f]{2}$/.test(value.substr(i + 1, 2))) {
      bytes.push(parseInt(value.substr(i + 1, 2), 16));
      i += 2;
    } else {
      bytes.push(c & 0xff);
    }
  }
  return new TextDecoder('utf-8').decode(new Uint8Array(bytes));
}

// The reason an answer carries, '' when it carries none.
export function reasonOf(xhr) {
  var v = xhr && xhr.getResponseHeader ? xhr.getResponseHeader(REASON_HEADER) : null;
  return v ? decodeReason(v) : '';
}

// What a refusal says: its body's text with the reason beside it, once
// (the reason of a start's refusal begins with the body's fixed text, that
// of most others is the body itself).
export function withReason(body, reason) {
  if (!reason) return body;
  if (!body || reason.indexOf(body) === 0) return reason;
  return body + ': ' + reason;
}
