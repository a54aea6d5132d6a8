/*
 * The "Advanced Video Settings" pop-up: opened by "Advanced" next to the
 * video codec while editing; its "OK" only closes it (refusing an overlay
 * that cannot be carried), since its tabs are read when the editor stores
 * the target. Its overlay tab names the channel's targets that copy their
 * video, on which no overlay is drawn.
 */
import { state } from '../state.js';
import { popup } from '../ui.js';
import { targets } from '../editor/targets.js';
import { codecTab } from './codec.js';
import { overlayTab } from './overlay.js';

// The note that an overlay cannot be drawn on copied video, naming the
// targets that copy theirs (the one under edit as its fields stand); ''
// when none does.
function copyNote() {
  var ts = state.curChannel.output.targets, copied = [];
  ts.forEach(function (t, i) {
    var cur = i === state.curTarget, v = t.video || {};
    var on = cur ? $('#vEnable').prop('checked') : v.enable, codec = cur ? $('#vCodec').val() : v.codec;
    if (on && codec === 'copy') copied.push('"' + targets.tabLabel(cur ? $('#tUrl').val() : t.url, i) + '"');
  });
  if (!copied.length) return '';
  var why = 'An overlay cannot be drawn on copied video (Encoding "Original"): ';
  if (ts.length < 2) return why + 'this target goes out without it.';
  return why + (copied.length < 2 ? 'target ' + copied[0] + ' goes' : 'targets ' + copied.join(', ') + ' go') +
    ' out without it.';
}

export var videoDialog = {
  init: function () {
    codecTab.init();
    overlayTab.init();
    $('#dlgVideo .ok').on('click', function () {
      var problem = overlayTab.problem();
      if (problem) alert(problem); else popup.close('dlgVideo');
    });
    $('#btnVideoAdv').on('click', function () {
      if (!state.editing) return;
      $('#oCopyNote').text(copyNote());
      popup.open('dlgVideo');
    });
  }
};
