/*
 * An upload of a change made on the page, and what comes of it: on.done(doc,
 * tag) once the service has taken it, merged onto a change made elsewhere
 * perhaps (then one line says that change was kept); on.failed(f) when it
 * was not. Where both changed the same member, f.choices holds the
 * operator's two ways on ({ label, act }): act() sends its choice, answered
 * to on.done and on.failed again, while on.still() says the change is still
 * wanted (its edit is open), and otherwise sends nothing and answers false.
 */
import { api } from './api.js';
import { notice } from './notice.js';

var TXT_KEPT = 'Saved together with a change made elsewhere since this page loaded the configuration, which was kept.';

function follow(p, on) {
  p.done(function (doc, tag, kept) {
    if (kept) notice.tell(TXT_KEPT);
    on.done(doc, tag);
  }).fail(function (f) {
    if (f.choices) {
      f.choices = f.choices.map(function (c) {
        return {
          label: c.label,
          act: function () {
            if (on.still && !on.still()) return false;
            if (api.uploading()) return true;
            notice.untell();
            follow(api.choose(c), on);
            return true;
          }
        };
      });
    }
    on.failed(f);
  });
}

export function save(doc, on) {
  notice.untell();
  follow(api.upload(doc), on);
}
