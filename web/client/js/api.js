/*
 * Every request of the web client to the service's API.
 *
 * Each request gives a promise that is resolved only with a real answer of
 * the service, and otherwise rejected with a failure { text, login } whose
 * text says why: the service's own text (or its status), "the service cannot
 * be reached", or "the login has ended". A login that has ended (the
 * password was changed elsewhere, the cookie is gone) does not fail the
 * request: the service answers it with its login page, as 200 text/html.
 * No answer of the API is HTML, so any HTML answer is that page.
 *
 * The service tags each document it installs (an entity tag, "ETag"), and
 * its answers to "/config", to an upload and to a channel request carry the
 * tag in use. The page's copy keeps the tag it came with (state.configTag)
 * and every upload names it in "If-Match". When the document was changed
 * elsewhere meanwhile, the service refuses the upload (412) instead of
 * letting it undo that change; the page then loads the document in use and
 * applies its own change onto it (merge.js): what does not collide is
 * uploaded at once, and where both changed the same member the operator is
 * asked. The page never guesses a tag.
 */
import { state } from './state.js';
import { oneLine, deepCopy } from './util.js';
import { reasonOf, withReason } from './reason.js';
import { merge, describe, same } from './merge.js';

export var TXT_UNREACHABLE = 'the service cannot be reached';
export var TXT_LOGIN_ENDED = 'the login has ended';
var TXT_UNREADABLE = 'the answer of the service could not be read';
var TXT_CHANGED_ELSEWHERE = 'the configuration was changed elsewhere since this page loaded it';
var TXT_CHANGED_AGAIN = 'the configuration was changed elsewhere again while this change was merged into it';
var TXT_KEEP_MINE = 'Keep this page\'s change';
var TXT_TAKE_THEIRS = 'Take the one in use';
var SERVICE_TEXT_MAX = 300;
var TAG_HEADER = 'ETag';
var CONDITION_HEADER = 'If-Match';
var HTTP_PRECONDITION_FAILED = 412;
// merges of one upload in a row before it gives up: each one needs another
// change elsewhere within the time of a request
var MERGE_ROUNDS = 3;
// a "/status" that gets no answer in this time counts as unanswered; the
// service answers it at once unless it is down or hung
var STATUS_TIMEOUT_MS = 10000;

function isLoginPage(xhr) {
  var type = xhr && xhr.getResponseHeader ? xhr.getResponseHeader('Content-Type') : null;
  return /^\s*text\/html/i.test(type || '');
}

function failure(text, login, conflict) {
  return { text: text, login: !!login, conflict: !!conflict };
}

// The entity tag an answer carries, '' when it carries none.
export function tagOf(xhr) {
  var v = xhr && xhr.getResponseHeader ? xhr.getResponseHeader(TAG_HEADER) : null;
  return /^"[^"]*"$/.test(v || '') ? v : '';
}

// The service's short text of a refusal (its body and reason header), on
// one line and cut to a length that a notice can show.
function serviceText(xhr) {
  var t = oneLine(withReason(typeof xhr.responseText === 'string' ? xhr.responseText : '', reasonOf(xhr)));
  return t.length > SERVICE_TEXT_MAX ? t.slice(0, SERVICE_TEXT_MAX) + '...' : t;
}

export function failureOf(xhr, textStatus) {
  if (isLoginPage(xhr)) return failure(TXT_LOGIN_ENDED, true);
  if (!xhr || !xhr.status || textStatus === 'timeout') return failure(TXT_UNREACHABLE);
  if (xhr.status >= 400) {
    return failure(serviceText(xhr) || 'the service answered ' + xhr.status + ' ' + (xhr.statusText || ''));
  }
  return failure(TXT_UNREADABLE);
}

function ask(opts) {
  var d = $.Deferred();
  $.ajax(opts).done(function (data, textStatus, xhr) {
    if (isLoginPage(xhr)) d.reject(failureOf(xhr), xhr);
    else d.resolve(data, xhr);
  }).fail(function (xhr, textStatus) {
    d.reject(failureOf(xhr, textStatus), xhr);
  });
  return d.promise();
}

// A fetch's answer r with its body's text, in the shape of the request
// object the readers above take (status, statusText, responseText and
// getResponseHeader).
function answerOf(r, text) {
  return {
    status: r.status, statusText: r.statusText, responseText: text,
    getResponseHeader: function (k) { return r.headers.get(k); }
  };
}

// The import: the form's own request, sent from the page so that a refusal
// leaves the page as it is. The service accepts it with a redirect to "/",
// which is not followed here: the caller reloads the page.
function importFile(form) {
  var d = $.Deferred();
  fetch('/config?import', { method: 'POST', body: new FormData(form), redirect: 'manual', credentials: 'same-origin' })
    .then(function (r) {
      if (r.type === 'opaqueredirect') { d.resolve(); return; }
      return r.text().then(function (text) {
        var xhr = answerOf(r, text);
        d.reject(r.ok && !isLoginPage(xhr) ? failure(TXT_UNREADABLE) : failureOf(xhr));
      });
    }).catch(function () { d.reject(failure(TXT_UNREACHABLE)); });
  return d.promise();
}

// The export: the document as the service's attachment, fetched by the page
// so that an answer that is no attachment (the login page, or none) leaves
// the page where it is; resolved with the file's bytes and name.
function exportFile() {
  var d = $.Deferred();
  fetch('/config?dl=1', { credentials: 'same-origin', cache: 'no-store' }).then(function (r) {
    return r.blob().then(function (blob) {
      var disp = r.headers.get('Content-Disposition') || '';
      var m = /filename="?([^";]+)"?/i.exec(disp);
      if (r.ok && /^attachment/i.test(disp)) { d.resolve(blob, m ? m[1] : 'tovul.json'); return; }
      return blob.text().then(function (text) {
        d.reject(failureOf(answerOf(r, text)));
      });
    });
  }).catch(function () { d.reject(failure(TXT_UNREACHABLE)); });
  return d.promise();
}

var uploadsOut = 0;
var readAs = {};      // the merge's readings of members (api.readAs)
var syncing = null;   // the "/config" of a check of the copy's tag, while it is out

// After a time without answers the service may have been restarted, and a
// restart tags its document anew. A copy that is still exactly the document
// in use takes the new tag (an upload from it would be merged onto the same
// document anyway). An upload sent meanwhile waits for the check.
function syncVersion() {
  if (syncing || uploadsOut > 0 || state.configTag === '') return;
  syncing = api.config().done(function (cfg, xhr) {
    var t = tagOf(xhr);
    if (t !== '' && JSON.stringify(cfg) === JSON.stringify(state.jsonConfig)) {
      state.configTag = t;
    }
  }).always(function () { syncing = null; });
}

function post(doc, tag) {
  var headers = {};
  if (tag !== '') headers[CONDITION_HEADER] = tag;
  return ask({
    url: '/config', type: 'POST', data: JSON.stringify(doc), headers: headers,
    contentType: 'application/json', dataType: 'json', processData: false
  });
}

function resolved(doc, tag) {
  return $.Deferred().resolve(doc, tag, false).promise();
}

// Uploads mine, made from base, naming tag (base's). Resolved with the
// document the service keeps, its tag, and whether a change made elsewhere
// was kept beside this page's. Refused as made from an older document, it
// loads the one in use and uploads the merge onto it; where both changed the
// same member it is rejected with a failure whose choices (each { label,
// send }) send the merge with this page's values or with those in use.
function uploadOnto(base, mine, tag, kept, round) {
  var d = $.Deferred();
  post(mine, tag).done(function (ans, xhr) {
    d.resolve(ans, tagOf(xhr), kept);
  }).fail(function (f, xhr) {
    if (f.login || !xhr || xhr.status !== HTTP_PRECONDITION_FAILED) { d.reject(f); return; }
    if (round >= MERGE_ROUNDS) { d.reject(failure(TXT_CHANGED_AGAIN, false, true)); return; }
    api.config().done(function (theirs, cx) {
      var m = merge(base, mine, theirs, readAs), theirsTag = tagOf(cx);
      var elsewhere = kept || m.keptElsewhere;
      // a merge is uploaded only under the condition of the document it was made on
      if (theirsTag === '') { d.reject(failure(TXT_CHANGED_ELSEWHERE, false, true)); return; }
      if (!m.conflicts.length) {
        uploadOnto(theirs, m.mine, theirsTag, elsewhere, round + 1).done(d.resolve).fail(d.reject);
        return;
      }
      var asked = failure(describe(m.conflicts));
      asked.choices = [
        { label: TXT_KEEP_MINE, send: function () { return uploadOnto(theirs, m.mine, theirsTag, elsewhere, 0); } },
        {
          label: TXT_TAKE_THEIRS, send: function () {
            return same(m.theirs, theirs) ? resolved(theirs, theirsTag) : uploadOnto(theirs, m.theirs, theirsTag, false, 0);
          }
        }
      ];
      d.reject(asked);
    }).fail(function (lf) { d.reject(lf); });
  });
  return d.promise();
}

// Runs send once a check of the tag is done, so that it names the tag the
// copy has at that moment.
function afterSync(send) {
  var d = $.Deferred();
  $.when(syncing).always(function () { send().done(d.resolve).fail(d.reject); });
  return d.promise();
}

function oneUpload(p) {
  uploadsOut++;
  return p.always(function () { uploadsOut--; });
}

export var api = {
  runtime: function () { return ask({ url: '/runtime', dataType: 'json', cache: false }); },
  config: function () { return ask({ url: '/config', dataType: 'json', cache: false }); },
  status: function () { return ask({ url: '/status', dataType: 'json', cache: false, timeout: STATUS_TIMEOUT_MS }); },
  // The action is the whole query ("?start"): no cache-buster may be added.
  channel: function (n, action) { return ask({ url: '/channel' + n + '?' + action, dataType: 'text' }); },
  // Uploads a whole document made from the page's copy, naming the copy's
  // tag, merged onto the document in use when that has changed (above).
  // Resolved with the document as the service keeps it, its tag, and
  // whether a change made elsewhere was kept.
  upload: function (doc) {
    var base = deepCopy(state.jsonConfig);
    return oneUpload(afterSync(function () { return uploadOnto(base, doc, state.configTag, false, 0); }));
  },
  // How the page reads the members of a part of the document, for the merge
  // (merge.js): readAs('global', fn) with fn(name, value).
  readAs: function (part, fn) { readAs[part] = fn; },
  // One of the choices of a refused upload's failure, sent as an upload.
  choose: function (choice) { return oneUpload(choice.send()); },
  syncVersion: syncVersion,
  exportFile: exportFile,
  importFile: function (form) { return oneUpload(importFile(form)); },
  // An upload is out. Each upload is a whole document made from the page's
  // copy, so a second one sent before the first is answered would be made
  // without the first's change and undo it: the panels send none meanwhile.
  uploading: function () { return uploadsOut > 0; },
  decklink: function (output) { return ask({ url: '/decklink_config?output=' + output, dataType: 'json', cache: false }); },
  ndi: function (secs) { return ask({ url: '/ndi_config?timeout=' + secs, dataType: 'json' }); }
};
