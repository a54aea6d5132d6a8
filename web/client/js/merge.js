/*
 * The merge of the page's change into a configuration that was changed
 * elsewhere. The page's change is what its upload ("mine") differs in from
 * the copy it was made from ("base"); it is applied onto the document in use
 * ("theirs") member by member: each channel as a whole, each member of
 * "global", and every other top-level member as a whole. A member that only
 * one side changed takes that side's value; one that both changed to the same
 * value is no conflict; one that both changed to different values is a
 * conflict, which the operator decides.
 */
import { isArray } from './util.js';

var SHOWN_MAX = 60;     // characters of a value named in a question
var NAMED_MAX = 3;      // differences named for one member, and members named

function isObject(v) {
  return v !== null && typeof v === 'object' && !isArray(v);
}

// Two JSON values are the same: members of objects in any order.
export function same(a, b) {
  if (a === b) return true;
  if (isArray(a) && isArray(b)) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
    return true;
  }
  if (isObject(a) && isObject(b)) {
    var ka = Object.keys(a).filter(function (k) { return a[k] !== undefined; });
    var kb = Object.keys(b).filter(function (k) { return b[k] !== undefined; });
    if (ka.length !== kb.length) return false;
    return ka.every(function (k) { return Object.prototype.hasOwnProperty.call(b, k) && same(a[k], b[k]); });
  }
  return false;
}

function keysOf() {
  var keys = [];
  for (var i = 0; i < arguments.length; i++) {
    var o = arguments[i];
    if (!isObject(o)) continue;
    Object.keys(o).forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
  }
  return keys;
}

// A list's entries up to its last one that is there; false when one before
// that is missing (a channel that one side removed and the other added after it).
function compact(list) {
  var end = list.length;
  while (end > 0 && list[end - 1] === undefined) end--;
  var out = list.slice(0, end);
  return out.indexOf(undefined) < 0 ? out : false;
}

// Merges: { mine, theirs, conflicts, keptElsewhere }. mine and theirs are the
// documents to upload onto the one in use when the operator keeps this page's
// values, or takes those in use, where they conflict (the same document when
// nothing conflicts). Each conflict is { label, mine, theirs }. keptElsewhere:
// a member changed only elsewhere is kept. readAs (optional), as
// { global: function (name, value) }, gives the meaning of a member of
// "global" as the page reads it (an absent text reads as ""): members are
// compared by it, so that a setting the page writes back as it read it is no
// change, and one changed only in form elsewhere is none either.
export function merge(base, mine, theirs, readAs) {
  var out = { mine: {}, theirs: {}, conflicts: [], keptElsewhere: false };
  function pick(label, b, m, t, meaning) {
    var nb = meaning ? meaning(b) : b, nm = meaning ? meaning(m) : m, nt = meaning ? meaning(t) : t;
    if (same(nm, nb)) {
      if (same(nt, nb)) return [m, m];
      out.keptElsewhere = true;
      return [t, t];
    }
    if (same(nt, nb) || same(nt, nm)) return [m, m];
    out.conflicts.push({ label: label, mine: m, theirs: t });
    return [m, t];
  }
  var b = isObject(base) ? base : {}, m = isObject(mine) ? mine : {}, t = isObject(theirs) ? theirs : {};
  keysOf(t, m, b).forEach(function (k) {
    var vb = b[k], vm = m[k], vt = t[k];
    var all = [vb, vm, vt];
    if (k === 'channels' && all.every(function (v) { return v === undefined || isArray(v); })) {
      var n = Math.max((vb || []).length, (vm || []).length, (vt || []).length);
      var lm = [], lt = [];
      for (var i = 0; i < n; i++) {
        var p = pick('channel ' + (i + 1), (vb || [])[i], (vm || [])[i], (vt || [])[i]);
        lm.push(p[0]);
        lt.push(p[1]);
      }
      var cm = compact(lm), ct = compact(lt);
      if (cm === false || ct === false) {
        out.conflicts.push({ label: 'the channel list', mine: vm, theirs: vt });
        cm = vm;
        ct = vt;
      }
      if (vm !== undefined || vt !== undefined) {
        out.mine[k] = cm || [];
        out.theirs[k] = ct || [];
      }
    } else if (k === 'global' && all.every(function (v) { return v === undefined || isObject(v); })) {
      var gm = {}, gt = {};
      var read = readAs && readAs.global;
      keysOf(vt, vm, vb).forEach(function (g) {
        var meaning = read ? function (v) { return read(g, v); } : null;
        var q = pick('global "' + g + '"', (vb || {})[g], (vm || {})[g], (vt || {})[g], meaning);
        if (q[0] !== undefined) gm[g] = q[0];
        if (q[1] !== undefined) gt[g] = q[1];
      });
      if (vm !== undefined || vt !== undefined) {
        out.mine[k] = gm;
        out.theirs[k] = gt;
      }
    } else {
      var r = pick('"' + k + '"', vb, vm, vt);
      if (r[0] !== undefined) out.mine[k] = r[0];
      if (r[1] !== undefined) out.theirs[k] = r[1];
    }
  });
  return out;
}

// Where two values differ: { path, theirs, mine } for each place, in order.
function differences(t, m, path, found) {
  if (same(t, m)) return found;
  if (isObject(t) && isObject(m)) {
    keysOf(t, m).forEach(function (k) {
      differences(t[k], m[k], path ? path + '.' + k : k, found);
    });
  } else if (isArray(t) && isArray(m)) {
    for (var i = 0; i < Math.max(t.length, m.length); i++) differences(t[i], m[i], path + '[' + i + ']', found);
  } else {
    found.push({ path: path, theirs: t, mine: m });
  }
  return found;
}

function shown(v) {
  if (v === undefined) return 'not there';
  var s = JSON.stringify(v);
  return s.length > SHOWN_MAX ? s.slice(0, SHOWN_MAX) + '...' : s;
}

// One conflict in words: the member, and each place where the two values
// differ, with the value in use and this page's.
function told(c) {
  var places = differences(c.theirs, c.mine, '', []);
  var said = places.slice(0, NAMED_MAX).map(function (d) {
    return (d.path ? c.label + ' "' + d.path + '"' : c.label) + ' is ' + shown(d.theirs) + ' in use and ' +
      shown(d.mine) + ' on this page';
  });
  if (places.length > NAMED_MAX) said.push('and ' + (places.length - NAMED_MAX) + ' more places of ' + c.label);
  return said.join('; ');
}

// The conflicts in words, for the operator's decision.
export function describe(conflicts) {
  var said = conflicts.slice(0, NAMED_MAX).map(told);
  if (conflicts.length > NAMED_MAX) said.push('and ' + (conflicts.length - NAMED_MAX) + ' more members');
  return 'it was changed elsewhere too: ' + said.join('; ');
}
