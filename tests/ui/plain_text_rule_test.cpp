// Every text of the interface module is drawn through its plain label: no
// document of the module declares a bare Qt Quick text item, label or
// tooltip (whose default reads a tag in a seller's name as markup), and no
// document but the printed form's view sets a text format of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace {

QString moduleFolder() {
    return QDir(qEnvironmentVariable("EDO_SOURCE_DIR")).filePath(QStringLiteral("ui/EdoTolvex"));
}

QString readDocument(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Comments may name what they like.
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QRegularExpression(QStringLiteral("//[^\n]*")));
    text.remove(
        QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    return text;
}

struct Rule {
    const char* what;
    QRegularExpression pattern;
    QStringList allowedIn;
};

// The lines of `text` that break the rule, as "file:line: text".
QStringList breaches(const QString& name, const QString& text, const Rule& rule) {
    QStringList found;
    if (rule.allowedIn.contains(name))
        return found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (rule.pattern.match(lines[i]).hasMatch())
            found << QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(lines[i].trimmed());
    }
    return found;
}

const QList<Rule>& rules() {
    static const QList<Rule> list{
        {"a bare text item, label or tooltip",
         QRegularExpression(QStringLiteral("(^|[^.\\w])(Text|Label|ToolTip)\\s*\\{")),
         {QStringLiteral("PlainLabel.qml"), QStringLiteral("PlainToolTip.qml")}},
        {"the attached tooltip of the style",
         QRegularExpression(
             QStringLiteral("(^|[^.\\w])ToolTip\\.(text|visible|delay|timeout|show|toolTip)\\b")),
         {}},
        {"a text format of its own",
         QRegularExpression(QStringLiteral("\\btextFormat\\s*:")),
         // The plain label itself, and the printed form: HTML that the
         // program writes with every value escaped.
         {QStringLiteral("PlainLabel.qml"), QStringLiteral("EdoPrintDialog.qml")}},
        {"styled or rich text",
         QRegularExpression(
             QStringLiteral("\\b(Text|TextEdit|Label)\\.(StyledText|RichText|AutoText|MarkdownText)\\b")),
         {QStringLiteral("EdoPrintDialog.qml")}},
    };
    return list;
}

TEST(PlainTextRule, EveryDocumentDrawsTextThroughThePlainLabel) {
    const QDir folder(moduleFolder());
    const QStringList documents = folder.entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name);
    ASSERT_GT(documents.size(), 30) << folder.path().toStdString();
    QStringList found;
    for (const QString& name : documents) {
        const QString text = readDocument(folder.filePath(name));
        ASSERT_FALSE(text.isEmpty()) << name.toStdString();
        for (const Rule& rule : rules()) {
            for (const QString& line : breaches(name, text, rule))
                found << QStringLiteral("%1 (%2)").arg(line, QLatin1String(rule.what));
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The rule itself: a table of lines it must catch and lines it must let be.
TEST(PlainTextRule, CatchesEveryWayOfDrawingMarkup) {
    struct Case {
        const char* line;
        bool caught;
    };
    const Case cases[] = {
        {"    Text {", true},
        {"    contentItem: Text {", true},
        {"Label {", true},
        {"        sourceComponent: ToolTip {", true},
        {"    ToolTip.text: row.name", true},
        {"    ToolTip.visible: hovered", true},
        {"    textFormat: Text.StyledText", true},
        {"    textFormat: TextEdit.AutoText", true},
        {"    PlainLabel {", false},
        {"    HintText {", false},
        {"    horizontalAlignment: Text.AlignHCenter", false},
        {"    PlainToolTip {", false},
        {"    wrapMode: TextEdit.Wrap", false},
        {"    TextMetrics {", false},
    };
    for (const Case& c : cases) {
        bool caught = false;
        for (const Rule& rule : rules())
            caught =
                caught || !breaches(QStringLiteral("Screen.qml"), QString::fromUtf8(c.line), rule).isEmpty();
        EXPECT_EQ(caught, c.caught) << c.line;
    }
}

} // namespace
