import QtQuick
import QtQuick.Window
import QtTest
import EdoTolvex

// The code view's sizes and its drawing, at the display's pixel ratio (the
// suite runs at 1 and at 1.5).
TestCase {
    id: testCase
    name: "BarcodeView"
    when: windowShown
    width: 800
    height: 600

    readonly property real ratio: Qt.application.screens[0].devicePixelRatio
    // Expected values by ratio: [at 1, at 1.5].
    function byRatio(pair) {
        return ratio > 1.25 ? pair[1] : pair[0]
    }

    Component {
        id: viewComponent
        BarcodeView {
            x: 0
            y: 0
        }
    }

    Component {
        id: windowComponent
        Window {
            width: 800
            height: 600
            visible: true
            color: "#808080"
        }
    }

    property var window

    function init() {
        failOnWarning(/.*/)
        scanner.reset()
    }

    function makeView(props) {
        window = createTemporaryObject(windowComponent, null)
        waitForRendering(window.contentItem)
        const view = createTemporaryObject(viewComponent, window.contentItem, props)
        verify(view)
        return view
    }

    function test_sizes_data() {
        return [
            {tag: "GS1-128, 200 modules", modulesX: 200, modulesY: 1, linear: true, zoom: 0,
             drawY: 44, quiet: 10, basePx: [2, 3], linearPx: [2, 3],
             widthFor: [[2, 456], [3, 676], [1, 236]], widthFor15: [[3, 456], [2, 310], [1, 163]],
             fitPx: [[456, [2, 3]], [16, [0, 0]], [5, [0, 0]], [236, [1, 1]]]},
            {tag: "EAN-13, 95 modules", modulesX: 95, modulesY: 1, linear: true, zoom: 0,
             drawY: 28, quiet: 10, basePx: [2, 3], linearPx: [2, 3],
             widthFor: [[2, 246]], widthFor15: [[3, 246]], fitPx: [[246, [2, 3]]]},
            {tag: "zoomed out below one pixel", modulesX: 95, modulesY: 1, linear: true, zoom: -5,
             drawY: 28, quiet: 10, basePx: [2, 3], linearPx: [1, 1], widthFor: [], widthFor15: [], fitPx: []},
            {tag: "DataMatrix 22 × 22", modulesX: 22, modulesY: 22, linear: false, zoom: 0,
             drawY: 22, quiet: 4, basePx: [2, 3], linearPx: [2, 3],
             widthFor: [[2, 76]], widthFor15: [[3, 76]], fitPx: [[76, [2, 3]]]},
            {tag: "no code", modulesX: 0, modulesY: 0, linear: false, zoom: 0,
             drawY: 0, quiet: 4, basePx: [2, 3], linearPx: [2, 3],
             widthFor: [[2, 0]], widthFor15: [[3, 0]], fitPx: [[500, [0, 0]]]},
        ]
    }

    function test_sizes(data) {
        const view = makeView({modulesX: data.modulesX, modulesY: data.modulesY,
                               linear: data.linear, zoom: data.zoom})
        compare(view.dpr, ratio)
        compare(view.drawY, data.drawY)
        compare(view.quiet, data.quiet)
        compare(view.basePx, byRatio(data.basePx))
        compare(view.linearPx, byRatio(data.linearPx))
        for (const [px, len] of (ratio > 1.25 ? data.widthFor15 : data.widthFor))
            compare(view.widthFor(px), len, "widthFor(" + px + ")")
        for (const [len, px] of data.fitPx)
            compare(view.fitPx(len), byRatio(px), "fitPx(" + len + ")")
    }

    // The first run of dark pixels in the topmost dark row: its start and
    // length, in device pixels (the grab's size is given in logical ones).
    function firstDarkRun(image) {
        const w = image.width, h = image.height
        for (let y = 0; y < h; ++y) {
            for (let x = 0; x < w; ++x) {
                if (image.red(x, y) < 128) {
                    let end = x
                    while (end < w && image.red(end, y) < 128)
                        ++end
                    let down = y
                    while (down < h && image.red(x, down) < 128)
                        ++down
                    return {x: x, y: y, length: end - x, height: down - y}
                }
            }
        }
        return null
    }

    function test_matrixTakesTheLargestWholeModuleThatFits() {
        scanner.showStep(2)
        const code = scanner.wizardCode
        compare(code.width, 22)
        const view = makeView({bits: code.bits, modulesX: code.width, modulesY: code.height,
                               linear: false, width: 300, height: 300})
        waitForRendering(view)
        const image = grabImage(view)
        compare(image.width, 300)
        const run = firstDarkRun(image)
        verify(run)
        // 284 × 284 of canvas for 22 + 2 × 4 modules: 9 pixels each at 1, 14 at 1.5.
        const md = byRatio([9, 14])
        compare(run.length, md, "the top-left module of the timing row")
        // The grab holds device pixels but is cut to the view's logical size.
        compare(run.height, Math.min(22 * md, image.height - run.y), "the solid left edge")
        compare(run.x, byRatio([51, 71]), "centred on whole pixels")
    }

    function test_linearNeverStretchesAndShrinksToFit() {
        scanner.showStep(0)
        const code = scanner.wizardCode
        const view = makeView({bits: code.bits, modulesX: code.width, modulesY: 1, linear: true,
                               width: 400, height: 300})
        waitForRendering(view)
        let run = firstDarkRun(grabImage(view))
        compare(run.length, view.linearPx, "the start guard's first bar, not stretched")
        verify(run.height >= 28 * view.linearPx)
        view.zoom = 10
        waitForRendering(view)
        run = firstDarkRun(grabImage(view))
        // 384 logical pixels of canvas for 95 + 20 modules.
        compare(run.length, byRatio([3, 5]), "shrunk to what fits")
        view.zoom = 0
        view.vertical = true
        waitForRendering(view)
        run = firstDarkRun(grabImage(view))
        compare(run.height, view.linearPx, "standing: the bars lie across")
        verify(run.length > run.height)
    }

    function test_withoutACodeTheCardIsWhite() {
        const view = makeView({bits: "", modulesX: 0, width: 200, height: 120})
        waitForRendering(view)
        const image = grabImage(view)
        compare(firstDarkRun(image), null)
        compare(String(view.color), "#ffffff")
        compare(view.radius, 10)
    }
}
