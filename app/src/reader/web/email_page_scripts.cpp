/*
 * Supplies the JavaScript of a mail page and the security policy that admits it. The bridge script
 * defines window objects whose postMessage leads to the native bridge; the page script prepares
 * the mail and, with the height script pasted into it, reports height, clicks and keys through
 * those objects. The bridge must run before the page script starts, because the height part is
 * skipped when window.EmailHeight is missing. The getters form a chain, from policy to hash to
 * page script to height script, and each text is built once on first use and then shared.
 */
#include "email_page_scripts.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// The page side of the web channel; qwebchannel.js comes with Qt.
QString webChannelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // Without the library QWebChannel stays undefined. The bridge script still defines its
    // objects, but what is posted to them stays in its queue.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The channel connects asynchronously, so messages posted earlier wait in the queue and are sent
// in their order once it is up. The native object must be registered as mirlMailBridge; under
// another name the queue is never emptied. Values become strings because post takes two strings.
// The window objects are frozen and cannot be redefined, so later page code cannot replace them,
// and the test for EmailHeight makes a second run do nothing. Focus is sent straight through send
// under the name EmailFocus, without a window object of its own.
const char* const kBridge = R"JS(
(function () {
  'use strict';
  if (window.EmailHeight) return;
  var queue = [];
  var bridge = null;
  function send(channel, message) {
    if (bridge) bridge.post(channel, message);
    else queue.push([channel, message]);
  }
  if (typeof QWebChannel === 'function' && typeof qt !== 'undefined' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.mirlMailBridge || null;
      if (!bridge) return;
      var pending = queue.splice(0, queue.length);
      for (var i = 0; i < pending.length; i++) bridge.post(pending[i][0], pending[i][1]);
    });
  }
  function define(name) {
    Object.defineProperty(window, name, {
      value: Object.freeze({ postMessage: function (value) { send(name, String(value)); } }),
      writable: false, configurable: false
    });
  }
  define('EmailHeight');
  define('EmailLink');
  define('EmailKey');
  window.addEventListener('focus', function () { send('EmailFocus', ''); });
})();
)JS";

// Measures in one of two ways. When the page's fit function exists, the frame gets the content
// height times the scale, because a CSS transform does not change the layout size: 2000 px at
// scale 0.5 gives 1000 px, and 14 px of body padding makes 1014. Elements reaching below the frame
// raise the result. Otherwise the largest of the body, root and element heights counts, and the
// root may scroll beyond the texture limit, which is 8190 px at pixel ratio 2. Edges are taken
// relative to the body's top, so the scroll position does not matter.
const char* const kHeight = R"JS((function () {
  function maxViewHeight() { return Math.floor(16384 / (window.devicePixelRatio || 1)) - 2; }
  function post(channel, text) { if (window[channel]) window[channel].postMessage(text); }
  var lastHeight = null;
  function reportHeight() {
    var body = document.body, root = document.documentElement;
    var frame = document.getElementById('mirl-mail-fit');
    var content = document.getElementById('mirl-mail-content');
    var height, i, r;
    if (window.mirlMailFit && body && frame) {
      if (content) {
        var scale = window.mirlMailScale || 1;
        var needed = Math.ceil(Math.max(content.scrollHeight, content.offsetHeight) * scale) + 'px';
        if (frame.style.height !== needed) frame.style.height = needed;
      }
      var top = body.getBoundingClientRect().top;
      var bottom = frame.getBoundingClientRect().bottom - top;
      var inside = frame.querySelectorAll('*');
      for (i = 0; i < inside.length; i++) {
        r = inside[i].getBoundingClientRect();
        if (r.height > 0 && isFinite(r.bottom)) bottom = Math.max(bottom, r.bottom - top);
      }
      var padding = parseFloat(getComputedStyle(body).paddingBottom);
      if (!isFinite(padding)) padding = 0;
      height = Math.ceil(bottom + padding);
    } else {
      var h = Math.max(body ? body.scrollHeight : 0, body ? body.offsetHeight : 0, root ? root.offsetHeight : 0);
      if (body) {
        var bodyTop = body.getBoundingClientRect().top;
        var all = body.querySelectorAll('*');
        for (i = 0; i < all.length; i++) {
          r = all[i].getBoundingClientRect();
          if (isFinite(r.bottom)) h = Math.max(h, r.bottom - bodyTop);
        }
      }
      if (root) root.style.setProperty('overflow-y', h > maxViewHeight() ? 'auto' : 'hidden', 'important');
      height = Math.ceil(h);
    }
    // A height already reported is not sent again (image events come in floods).
    if (height === lastHeight) return;
    lastHeight = height;
    post('EmailHeight', String(height));
  }
  // Observers and image events come in floods on a large mail: they ask
  // for one report in the next 16 ms instead of measuring every time.
  var reportPending = false;
  function requestReport() {
    if (reportPending) return;
    reportPending = true;
    setTimeout(function () { reportPending = false; reportHeight(); }, 16);
  }
  function linkAddress(a) {
    var raw = a.getAttribute('href');
    if (raw === null) return null;
    try { return new URL(raw, document.baseURI).href; } catch (e) { return raw; }
  }
  function elementOf(target) {
    if (!target) return null;
    return target.nodeType === 1 ? target : target.parentElement;
  }
  if (window.mirlMailResizeObserver) window.mirlMailResizeObserver.disconnect();
  if (window.ResizeObserver) {
    var resize = new ResizeObserver(requestReport);
    resize.observe(document.documentElement);
    if (document.body) resize.observe(document.body);
    window.mirlMailResizeObserver = resize;
  }
  if (window.mirlMailMutationObserver) window.mirlMailMutationObserver.disconnect();
  if (window.MutationObserver && document.body) {
    var mutation = new MutationObserver(requestReport);
    mutation.observe(document.body, { childList: true, subtree: true, attributes: true });
    window.mirlMailMutationObserver = mutation;
  }
  for (var k = 0; k < document.images.length; k++) {
    document.images[k].addEventListener('load', requestReport);
    document.images[k].addEventListener('error', requestReport);
  }
  if (window.EmailZoom && window.visualViewport && !window.mirlMailZoomListener) {
    window.mirlMailZoomListener = true;
    var lastScale = 1;
    window.visualViewport.addEventListener('resize', function () {
      var s = window.visualViewport.scale;
      if (Math.abs(s - lastScale) >= 0.01) { lastScale = s; post('EmailZoom', String(s)); }
    });
  }
  if (window.EmailScroll && !window.mirlMailWheelListener) {
    window.mirlMailWheelListener = true;
    window.addEventListener('wheel', function (e) {
      post('EmailScroll', String(e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY));
    }, { passive: true });
  }
  if (!window.mirlMailClickListener) {
    window.mirlMailClickListener = true;
    document.addEventListener('click', function (e) {
      var target = elementOf(e.target);
      if (!target) return;
      var photo = target.closest('img[data-mirl-cid]');
      if (photo) {
        e.preventDefault(); e.stopPropagation();
        post('EmailLink', 'mirl-mail-photo:' + photo.getAttribute('data-mirl-cid'));
        return;
      }
      var link = target.closest('a[href]');
      if (link) {
        e.preventDefault(); e.stopPropagation();
        post('EmailLink', linkAddress(link));
      }
    }, true);
    document.addEventListener('contextmenu', function (e) {
      var target = elementOf(e.target);
      var link = target && target.closest('a[href]');
      if (!link) return;
      e.preventDefault();
      var v = window.visualViewport;
      var scale = v ? v.scale : 1;
      var x = (e.clientX - (v ? v.offsetLeft : 0)) * scale;
      var y = (e.clientY - (v ? v.offsetTop : 0)) * scale;
      post('EmailLink', 'mirl-mail-menu:' + JSON.stringify({ href: linkAddress(link), x: x, y: y }));
    }, true);
  }
  if (!window.mirlMailKeyListener) {
    window.mirlMailKeyListener = true;
    window.addEventListener('keydown', function (e) {
      if (e.defaultPrevented || e.isComposing) return;
      var t = e.target;
      if (t && t.nodeType === 1 && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      if (e.key === 'Shift' || e.key === 'Control' || e.key === 'Alt' || e.key === 'Meta') return;
      if ((e.ctrlKey || e.metaKey) && /^[ca]$/i.test(e.key)) return;
      e.preventDefault();
      post('EmailKey', JSON.stringify({ key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, shift: e.shiftKey, alt: e.altKey }));
    }, true);
  }
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(reportHeight);
  if (!window.mirlMailLateReports) {
    window.mirlMailLateReports = true;
    setTimeout(reportHeight, 300);
    setTimeout(reportHeight, 1000);
    setTimeout(reportHeight, 2500);
    window.addEventListener('resize', requestReport);
  }
  reportHeight();
  setTimeout(reportHeight, 100);
  setTimeout(reportHeight, 350);
  setTimeout(reportHeight, 1000);
  setTimeout(reportHeight, 2500);
})();)JS";

// The document's own script; %HEIGHT% is replaced by the height script.
const char* const kPage = R"JS(
(function () {
  'use strict';
  var inlineImages = {};
  try {
    var data = document.getElementById('mirl-mail-images');
    var parsed = data ? JSON.parse(data.textContent || '{}') : {};
    if (parsed && typeof parsed === 'object') inlineImages = parsed;
  } catch (e) {}
  function known(key) { return Object.prototype.hasOwnProperty.call(inlineImages, key); }
  function normalizeImageUrl(value) { return value.indexOf('//') === 0 ? 'https:' + value : value; }
  function rewriteSrcset(value) {
    return value.split(',').map(function (candidate) {
      var parts = candidate.trim().split(/\s+/);
      if (parts.length && parts[0]) parts[0] = normalizeImageUrl(parts[0]);
      return parts.join(' ');
    }).join(', ');
  }
  function prepareImages() {
    var images = document.images, i;
    for (i = 0; i < images.length; i++) {
      var img = images[i];
      var source = img.getAttribute('src') || '';
      if (source === '' || source === 'about:blank' || source.indexOf('data:image/gif;base64,R0lGODlhAQABA') === 0) {
        var lazy = img.getAttribute('data-src') || img.getAttribute('data-original') || img.getAttribute('data-lazy-src');
        if (lazy) source = lazy;
      }
      var lower = source.toLowerCase();
      var bare = lower.indexOf('cid:') === 0 ? lower.slice(4) : lower;
      var inline = known(lower) ? inlineImages[lower] : known(bare) ? inlineImages[bare] : known(source) ? inlineImages[source] : null;
      var value = inline || normalizeImageUrl(source);
      if (img.getAttribute('src') !== value) img.setAttribute('src', value);
      if (inline && lower.indexOf('cid:') === 0 && !img.closest('table') && !img.closest('a'))
        img.setAttribute('data-mirl-cid', lower.slice(4));
      if (img.hasAttribute('srcset')) img.setAttribute('srcset', rewriteSrcset(img.getAttribute('srcset')));
    }
    var sources = document.querySelectorAll('source[srcset]');
    for (i = 0; i < sources.length; i++) sources[i].setAttribute('srcset', rewriteSrcset(sources[i].getAttribute('srcset')));
  }
  function addGutterWhenNeeded() {
    var body = document.body;
    if (!body || body.classList.contains('mirl-mail-needs-gutter')) return;
    var box = body.getBoundingClientRect();
    var walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    var range = document.createRange();
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.nodeValue || !node.nodeValue.trim()) continue;
      var parent = node.parentElement;
      if (!parent || /^(SCRIPT|STYLE|NOSCRIPT)$/i.test(parent.tagName)) continue;
      var style = getComputedStyle(parent);
      if (style.display === 'none' || style.visibility === 'hidden') continue;
      range.selectNodeContents(node);
      var r = range.getBoundingClientRect();
      if (!r.width && !r.height) continue;
      if (r.left - box.left < 8 || box.right - r.right < 8) {
        body.classList.add('mirl-mail-needs-gutter');
        return;
      }
    }
  }
  var gutterPending = false;
  function requestGutterCheck() {
    if (gutterPending) return;
    gutterPending = true;
    setTimeout(function () { gutterPending = false; addGutterWhenNeeded(); }, 16);
  }
  var addressPattern = /\b(?:https?:\/\/|www\.)[^\s<>"']+[^\s<>"'.,;:!?)\]]|\b[a-z0-9_.+\-]+@[a-z0-9_\-]+(?:\.[a-z0-9_\-]+)+\b/gi;
  function linkBareAddresses() {
    var body = document.body;
    if (!body) return;
    var walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    var kept = [];
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var text = node.nodeValue;
      if (text.indexOf('@') < 0 && text.indexOf('.') < 0) continue;
      var parent = node.parentElement;
      if (!parent || parent.closest('a,script,style,noscript,textarea,title')) continue;
      addressPattern.lastIndex = 0;
      if (addressPattern.test(text)) kept.push(node);
    }
    kept.forEach(function (node) {
      var text = node.nodeValue, pieces = document.createDocumentFragment(), last = 0, match;
      addressPattern.lastIndex = 0;
      while ((match = addressPattern.exec(text)) !== null) {
        var found = match[0], lower = found.toLowerCase();
        if (match.index > last) pieces.appendChild(document.createTextNode(text.slice(last, match.index)));
        var link = document.createElement('a');
        if (found.indexOf('@') >= 0 && !/^(https?:|www\.)/.test(lower)) link.setAttribute('href', 'mailto:' + found);
        else if (lower.indexOf('www.') === 0) link.setAttribute('href', 'https://' + found);
        else link.setAttribute('href', found);
        link.textContent = found;
        pieces.appendChild(link);
        last = match.index + found.length;
      }
      if (last < text.length) pieces.appendChild(document.createTextNode(text.slice(last)));
      node.parentNode.replaceChild(pieces, node);
    });
  }
  function fit() {
    var frame = document.getElementById('mirl-mail-fit');
    var content = document.getElementById('mirl-mail-content');
    if (!frame || !content) return;
    content.style.width = '';
    content.style.transform = '';
    var available = frame.clientWidth;
    var width = content.scrollWidth;
    var origin = content.getBoundingClientRect().left;
    var inside = content.querySelectorAll('*');
    for (var i = 0; i < inside.length; i++) {
      var el = inside[i];
      var scroll = el.scrollWidth;
      if (scroll - el.clientWidth <= 1 || el.clientWidth < 1 || el.clientHeight < 1) continue;
      // Style and content are read only for a box that would widen the
      // content: rows of alike boxes cost one reading, not one each.
      var right = el.getBoundingClientRect().left - origin + scroll;
      if (right <= width) continue;
      var overflow = getComputedStyle(el).overflowX;
      if (overflow === 'visible') continue;
      if (overflow === 'auto' || overflow === 'scroll' || el.querySelector('table,img')) width = right;
    }
    var scale = 1;
    if (available > 0 && width - available > 1) {
      content.style.width = width + 'px';
      width = Math.max(width, content.scrollWidth);
      content.style.width = width + 'px';
      scale = available / width;
      content.style.transform = 'scale(' + scale + ')';
    }
    frame.style.height = Math.ceil(Math.max(content.scrollHeight, content.offsetHeight) * scale) + 'px';
    if (window.mirlMailScale !== scale) {
      window.mirlMailScale = scale;
      if (window.EmailFit) window.EmailFit.postMessage(String(scale));
    }
  }
  window.mirlMailFit = fit;
  function prepare() {
    linkBareAddresses();
    prepareImages();
    fit();
    addGutterWhenNeeded();
    var frame = document.getElementById('mirl-mail-fit');
    var content = document.getElementById('mirl-mail-content');
    if (window.ResizeObserver && frame && content) {
      var observer = new ResizeObserver(function () { fit(); });
      observer.observe(content);
      observer.observe(frame);
    }
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(fit);
    for (var i = 0; i < document.images.length; i++) {
      document.images[i].addEventListener('load', requestGutterCheck, { once: true });
      document.images[i].addEventListener('error', requestGutterCheck, { once: true });
    }
    setTimeout(addGutterWhenNeeded, 100);
    setTimeout(addGutterWhenNeeded, 500);
    setTimeout(addGutterWhenNeeded, 1500);
  }
  function start() {
    prepare();
    if (window.EmailHeight) {
      %HEIGHT%
    }
  }
  if (document.readyState !== 'loading') start();
  else document.addEventListener('DOMContentLoaded', start, { once: true });
})();
)JS";

}  // namespace

// The library comes first because the bridge code looks for QWebChannel just once, as it runs; in
// the other order it would find nothing and never connect. This text cannot be a script element of
// the document, since the policy there names only the page script's hash, so it has to be run in
// the page by other means.
const QString& emailBridgeScript()
{
    static const QString script = webChannelLibrary() + QString::fromUtf8(kBridge);
    return script;
}

// Reports once at the start and again after fixed delays, when fonts are ready and when observers
// see a change, as layout settles late. Flags on window keep a repeated run from adding listeners
// twice, while old observers are disconnected and replaced. Clicks are caught in the capture phase
// and posted instead of followed: a marked picture as "mirl-mail-photo:" and its id, a link as its
// absolute address. EmailZoom and EmailScroll are not defined by the bridge here, so those
// listeners are added only where something else defines them.
const QString& emailHeightScript()
{
    // A right click on a link posts its position as seen on screen: at pinch zoom 2 with the view
    // shifted by 50, a clientX of 80 becomes (80 - 50) * 2 = 60. Lone modifier keys, Ctrl or Cmd
    // with C or A, and typing in input fields stay with the page; other keys are stopped there and
    // posted.
    static const QString script = QString::fromUtf8(kHeight);
    return script;
}

// Prepares the mail before the height is first measured: bare addresses become links, images get
// their URLs, then the content is fitted. Fitting clears the former width and scale first, or it
// would measure its own result. With 600 px available and content 900 px wide, the content is set
// to 900 px and scaled by 2/3, so 3000 px of height take 2000. An excess of 1 px is ignored. Boxes
// that scroll sideways widen the content so that nothing stays hidden in them; boxes that clip do
// so only when they hold a table or an image.
const QString& emailPageScript()
{
    // The height script is one complete statement, so it fits inside the if block that holds the
    // marker. The replacement is literal, so backslashes and dollar signs in the script stay as
    // they are. An image source is looked up in lower case, then without "cid:", then as written:
    // "cid:Logo@X" matches the key "cid:logo@x". Only a picture found this way through "cid:", and
    // outside tables and links, is marked as one that opens on a click.
    static const QString script = QString::fromUtf8(kPage).replace(QStringLiteral("%HEIGHT%"), emailHeightScript());
    return script;
}

// Taken from the finished page script, so a change to the page or height script carries through to
// the policy by itself and no hash has to be kept by hand.
const QString& emailPageScriptHashSource()
{
    // The hash covers the UTF-8 bytes, the same encoding the document declares, and is written in
    // the form a policy expects: the algorithm, a dash and padded base64.
    static const QString source =
        QStringLiteral("sha256-")
        + QString::fromLatin1(
            QCryptographicHash::hash(emailPageScript().toUtf8(), QCryptographicHash::Sha256).toBase64());
    return source;
}

// The result is placed in an HTML attribute within double quotes, so the policy may use single
// quotes but no double ones.
const QString& emailContentSecurityPolicy()
{
    // What is not listed falls to default-src 'none', so video and audio do not load. The hash is
    // the only script source: inline handlers and script elements in the mail do not run, and the
    // JSON block needs no permission because it is data. Inline styles are allowed because both
    // the mail and the page's own style block need them. Images may be data URLs, which the image
    // map supplies, or remote ones. With base-uri 'none' a base element in the mail cannot change
    // how link addresses are resolved.
    static const QString policy = QStringLiteral("default-src 'none'; script-src '") + emailPageScriptHashSource()
                                  + QStringLiteral(
                                      "'; style-src 'unsafe-inline'; img-src data: https: http:; "
                                      "font-src data: https:; connect-src 'none'; object-src 'none'; "
                                      "frame-src 'none'; form-action 'none'; base-uri 'none'");
    return policy;
}
