import QtQuick
import QtQuick.Window

// One test code drawn from its module string, black on white with quiet
// zones, every module a whole number of device pixels, so that a scanner can
// read it from the monitor. A linear code keeps about half a millimetre per
// module (plus the user's zoom) and only shrinks when it does not fit; it may
// stand vertical. Never uses the theme's colours.
Rectangle {
    id: view

    property string bits: ""
    property int modulesX: 0
    property int modulesY: 0
    property bool linear: false
    property bool vertical: false
    property int zoom: 0

    readonly property real dpr: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property int drawY: linear ? Math.max(28, Math.round(modulesX * 0.22)) : modulesY
    readonly property int quiet: linear ? 10 : 4
    readonly property int basePx: Math.max(1, Math.round(2 * dpr))
    readonly property int linearPx: Math.max(1, basePx + zoom)

    // The logical length a linear code needs at px device pixels per
    // module, the card's margins included.
    function widthFor(px) {
        if (modulesX <= 0)
            return 0
        return Math.ceil((modulesX + 2 * quiet) * px / dpr) + 16
    }

    // The module size in device pixels that fits a length.
    function fitPx(len) {
        if (modulesX <= 0)
            return 0
        return Math.max(0, Math.floor((len - 16) * dpr / (modulesX + 2 * quiet)))
    }

    color: "#ffffff"
    radius: 10

    onBitsChanged: canvas.requestPaint()
    onLinearPxChanged: canvas.requestPaint()
    onVerticalChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        objectName: "barcodeCanvas"
        anchors.fill: parent
        anchors.margins: 8
        renderStrategy: Canvas.Immediate
        smooth: false // a texel per device pixel: no blurred module edges

        onAvailableChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = "#ffffff"
            ctx.fillRect(0, 0, width, height)
            if (view.modulesX <= 0 || view.bits.length === 0)
                return
            const turned = view.linear && view.vertical
            const along = turned ? height : width
            const across = turned ? width : height
            const dpr = view.dpr
            const quiet = view.quiet
            const totalX = view.modulesX + 2 * quiet
            let totalY = view.drawY + 2 * quiet
            let md = view.linear
                ? Math.min(Math.floor(along * dpr / totalX), view.linearPx)
                : Math.floor(Math.min(width * dpr / totalX, height * dpr / totalY))
            md = Math.max(1, md)
            const m = md / dpr
            let rows = view.modulesY
            if (view.linear) {
                rows = Math.max(view.drawY, Math.min(Math.floor(across / m) - 2 * quiet, Math.round(totalX * 0.5)))
                totalY = rows + 2 * quiet
            }
            const offAlong = (Math.floor((along - totalX * m) * dpr / 2) + quiet * md) / dpr
            const offAcross = (Math.floor((across - totalY * m) * dpr / 2) + quiet * md) / dpr
            ctx.fillStyle = "#000000"
            const lines = view.linear ? 1 : view.modulesY
            const thickness = view.linear ? rows * m : m
            for (let r = 0; r < lines; ++r) {
                const row = view.bits.substr(r * view.modulesX, view.modulesX)
                let c = 0
                while (c < row.length) {
                    if (row[c] !== "1") {
                        ++c
                        continue
                    }
                    const start = c
                    while (c < row.length && row[c] === "1")
                        ++c
                    const a = offAlong + start * m
                    const b = offAcross + r * m
                    if (turned)
                        ctx.fillRect(b, a, thickness, (c - start) * m)
                    else
                        ctx.fillRect(a, b, (c - start) * m, thickness)
                }
            }
        }
    }
}
