// The front-end stand-in the WebKitGTK suite and benchmark load: an orange page that
// reports what happens to it (as JSON posts to /report on its own origin), runs the
// scripts a /next feed hands it, and answers messageFromNative by posting back.
#pragma once

namespace webviewtest {

// Page colour: #ff8000.
inline constexpr unsigned char kPageRed = 255;
inline constexpr unsigned char kPageGreen = 128;
inline constexpr unsigned char kPageBlue = 0;

inline constexpr const char* kFrontEndPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8">
<style>html,body{margin:0;width:100%;height:100%;background:#ff8000;overflow:hidden}input{position:absolute;left:0;top:0;width:200px}</style>
</head><body>
<input id="t"><input id="f" type="file" style="top:40px"><a id="l" href="velmora://link">link</a>
<a id="b" href="velmora://blank" target="_blank">blank</a>
<script>
var shown = 0;
function report(o) {
  var x = new XMLHttpRequest();
  x.open('POST', '/report', true);
  x.send(JSON.stringify(o));
}
function post(s) { window.webkit.messageHandlers.velmora.postMessage(s); }
function messageFromNative(json) {
  var m = JSON.parse(json);
  if (m.type === 'echo') { post('velmora://echo?n=' + m.n); return; }
  report({type: 'fromNative', json: json});
}
document.addEventListener('keydown', function (e) { report({type: 'key', key: e.key}); });
document.getElementById('f').addEventListener('change', function () {
  report({type: 'file', name: this.files.length ? this.files[0].name : ''});
});
window.addEventListener('resize', function () { report({type: 'size', w: innerWidth, h: innerHeight}); });
function poll() {
  var x = new XMLHttpRequest();
  x.open('GET', '/next?' + Date.now(), true);
  x.onload = function () {
    if (x.status === 200 && x.responseText) {
      try { eval(x.responseText); } catch (e) { report({type: 'error', text: String(e)}); }
    }
    setTimeout(poll, 10);
  };
  x.onerror = function () { setTimeout(poll, 100); };
  x.send();
}
report({type: 'loaded', href: location.href, w: innerWidth, h: innerHeight});
poll();
</script></body></html>
)HTML";

// A resource page: it says it loaded, as a command on the client's channel.
inline constexpr const char* kResourcePage = R"HTML(<!doctype html>
<html><body style="background:#ff8000"><script>
window.webkit.messageHandlers.velmora.postMessage('velmora://resourcePage?search=' + encodeURIComponent(location.search));
</script></body></html>
)HTML";

} // namespace webviewtest
