import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import QtTest
import EdoTolvex

// A wrapping row in a card of a page's column, as the document's cards hold
// it: in the very frame drawn after the page's width, the buttons' sizes or
// the card's showing change, the row is as high as its items at that width,
// so what lies under it in the card and the next card are drawn under its
// buttons, not over them, and no empty room is left. The frame is the
// window's grab, which lays out and draws as a frame of the window does.
TestCase {
    id: testCase
    name: "WrappingRow"
    when: windowShown

    readonly property color belowColor: "#ff00ff"
    readonly property color nextColor: "#00ffff"

    Window {
        id: window
        width: 1280
        height: 800
        visible: true
    }

    Component {
        id: pageComponent

        Item {
            id: page

            property real buttonScale: 1.0
            property alias row: row
            property alias below: below
            property alias card: card
            property alias next: next

            // Buttons as the cards make them: a fixed height and the
            // caption's width.
            component Button: Rectangle {
                property string text
                width: Math.round((24 + text.length * 9) * page.buttonScale)
                height: Math.round(46 * page.buttonScale)
                color: "#336699"
            }

            ColumnLayout {
                width: parent.width
                spacing: 8

                SettingsCard {
                    id: card
                    title: "Поступление"

                    WrappingRow {
                        id: row
                        spacing: 8

                        Button { text: "Сверка кодов:" }
                        Button { text: "Без сверки" }
                        Button { text: "Выборочная" }
                        Button { text: "Полная" }

                        trailing: [
                            Button { text: "Завести все (5000)" },
                            Button { text: "Принять всё по документу" }
                        ]
                    }
                    Rectangle {
                        id: below
                        Layout.fillWidth: true
                        Layout.preferredHeight: 30
                        color: testCase.belowColor
                    }
                }
                Rectangle {
                    id: next
                    Layout.fillWidth: true
                    Layout.preferredHeight: 30
                    color: testCase.nextColor
                }
            }
        }
    }

    function topOf(item) {
        return item.mapToItem(window.contentItem, 0, 0).y
    }

    // The strip two pixels into an item is its own colour all along.
    function verifyStrip(image, item, color, what) {
        const y = Math.round(topOf(item)) + 2
        const left = Math.round(item.mapToItem(window.contentItem, 0, 0).x)
        for (let x = left + 1; x < left + item.width - 1; x += 7)
            verify(Qt.colorEqual(image.pixel(x, y), color), what + ": at " + x + ", " + y + " the frame shows "
                   + image.pixel(x, y))
    }

    // The widths where the groups share a line, go one under the other, and
    // wrap their own items; each step is made at once, as a window's resize,
    // a card shown at the page's width or the text size's change make it.
    function test_theFirstFrameAfterAChangeShowsTheRowWhole_data() {
        return [
            { tag: "first shown, wide", from: null, width: 1200 },
            { tag: "first shown, narrow", from: null, width: 380 },
            { tag: "made hidden at no width, shown narrow", from: { width: 0, visible: false }, width: 380 },
            { tag: "made hidden at no width, shown wide", from: { width: 0, visible: false }, width: 1200 },
            { tag: "narrowed to two lines", from: { width: 1200 }, width: 900 },
            { tag: "narrowed to wrapped groups", from: { width: 1200 }, width: 380 },
            { tag: "widened to one line", from: { width: 380 }, width: 1200 },
            { tag: "buttons grown at the same width", from: { width: 1200 }, width: 1200, scale: 1.8 },
            { tag: "buttons shrunk at the same width", from: { width: 1000, scale: 1.8 }, width: 1000, scale: 1.0 }
        ]
    }

    function test_theFirstFrameAfterAChangeShowsTheRowWhole(data) {
        let page = null
        if (data.from === null) {
            page = createTemporaryObject(pageComponent, window.contentItem, { width: data.width })
        } else {
            page = createTemporaryObject(pageComponent, window.contentItem, {
                width: data.from.width,
                visible: data.from.visible !== false,
                buttonScale: data.from.scale || 1.0
            })
            // Settled in its first state: every late step has run.
            waitForRendering(window.contentItem, 200)
            wait(50)
            page.width = data.width
            page.buttonScale = data.scale || page.buttonScale
            page.visible = true
        }
        verify(page)
        const image = grabImage(window.contentItem)

        const row = page.row
        const rowTop = topOf(row)
        let lowest = rowTop
        for (const groupName of ["leadingGroup", "trailingGroup"]) {
            const group = findChild(row, groupName)
            for (let i = 0; i < group.children.length; ++i) {
                const item = group.children[i]
                const box = item.mapToItem(window.contentItem, 0, 0, item.width, item.height)
                verify(box.x + box.width <= page.card.width + 0.5,
                       groupName + " item " + i + " ends at x " + (box.x + box.width) + " of " + page.card.width)
                verify(box.y + box.height <= topOf(page.below) + 0.5,
                       groupName + " item " + i + " ends at y " + (box.y + box.height) + ", under it is drawn from "
                       + topOf(page.below))
                lowest = Math.max(lowest, box.y + box.height)
            }
        }
        // The row is as high as its buttons: no empty room under them.
        fuzzyCompare(rowTop + row.height, lowest, 0.5, "the row ends where its buttons end")
        // The card holds what is under the row, and the next card starts after it.
        verify(topOf(page.below) + page.below.height <= topOf(page.card) + page.card.height + 0.5, "the card holds its content")
        verify(topOf(page.next) >= topOf(page.card) + page.card.height - 0.5, "the next card starts under the card")

        // The drawn picture agrees.
        verifyStrip(image, page.below, belowColor, "under the row")
        verifyStrip(image, page.next, nextColor, "the next card")
    }
}
