import QtQuick
import QtQuick.Controls

// The one label of the interface. Names of sellers and goods, file names,
// server answers and scans come from outside the program: drawn as markup, a
// tag in them would fetch a picture from anywhere or paint words in the
// program's own colours. So every text is drawn exactly as it is given.
Label {
    textFormat: Text.PlainText
}
