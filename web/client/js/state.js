/*
 * The page's shared state: the service's facts, the configuration document
 * (the only copy the page edits and uploads), the last status answer, the
 * channel shown or under edit, the selection and the modes; and the readers
 * of the document that every panel uses.
 */
import { isArray } from './util.js';

export var state = {
  jsonRuntime: null,      // the "/runtime" answer
  jsonConfig: null,       // the configuration document; the only copy edited and uploaded
  configTag: '',          // the service's entity tag of the document that copy came from ('' unknown)
  channelStatus: [],      // "channels" of the last "/status" answer
  curChannel: null,       // the channel shown, or while editing a deep copy of it
  decklink: null,         // last "/decklink_config" answer
  ndi: null,              // last "/ndi_config" answer
  selRow: 0,              // selected row (channel number from 1), 0 = none
  editing: false,         // editing mode
  editingNew: false,      // the channel under edit is a new one
  curTarget: 0,           // index of the target shown
  srcSchemeWritten: '',   // scheme of the shown source as written ("https", "sftp")
  playerOn: false         // the preview player is showing
};

// The browser tests' one way into the page: window.__tovulTest.state() is
// the live state above, which a test reads (and, to stage a case, sets a
// member of) from inside the page. Nothing of the page reads it.
Object.defineProperty(window, '__tovulTest', {
  value: Object.freeze({ state: function () { return state; } })
});

// The page's copy becomes doc, the document the service tagged tag ('' when
// it gave no tag).
export function takeDocument(doc, tag) {
  state.jsonConfig = doc;
  state.configTag = tag || '';
}

export function maxChannels() {
  var rt = state.jsonRuntime;
  return rt && rt.channels > 0 ? rt.channels : 16;
}

export function channels() {
  var cfg = state.jsonConfig;
  if (!cfg || typeof cfg !== 'object') return [];
  if (!isArray(cfg.channels)) cfg.channels = [];
  return cfg.channels;
}

export function globals() {
  var cfg = state.jsonConfig;
  if (!cfg.global || typeof cfg.global !== 'object') cfg.global = {};
  return cfg.global;
}

export function firstSource(ch) {
  return ch && ch.input && isArray(ch.input.sources) ? ch.input.sources[0] : undefined;
}

export function firstTarget(ch) {
  return ch && ch.output && isArray(ch.output.targets) ? ch.output.targets[0] : undefined;
}

// The last known state of channel n (from 1), undefined before the first poll.
export function stateOf(n) {
  var s = state.channelStatus[n - 1];
  return s ? s.state : undefined;
}
