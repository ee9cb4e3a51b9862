// The floor of the viewer's benchmark: what any page costs in a fresh tab, from the request to its
// first frame drawn, marked as the viewer marks its own.
'use strict';
requestAnimationFrame(function () {
    setTimeout(function () {
        performance.mark('quellar-drawn');
        document.documentElement.dataset.drawn = 'blank';
        document.documentElement.dataset.complete = 'blank';
    }, 0);
});
