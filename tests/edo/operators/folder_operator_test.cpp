// The folder exchange on temporary folders: listing, download, outbox
// writing, refusals, and the edge cases of unsafe names and unwritable outboxes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>

#include "edo/core/dates.h"
#include "edo/core/random.h"
#include "edo/operators/folder/folder_internal.h"
#include "tests/fakes/disk_faults.h"

namespace fs = std::filesystem;

namespace {

// Both folders lie under one temporary root. Files placed directly in the root are outside the
// exchange, which lets tests check that nothing there is read or changed.
class FolderOperatorTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in the buffer it is given, so it needs a writable string,
    // and the real folder name is known only after the call.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "folder-op-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        inbox = root / "in";
        outbox = root / "out";
        fs::create_directories(inbox);
        fs::create_directories(outbox);
    }
    // The clock is global and would stay frozen for the tests that follow. The error_code form of
    // remove_all reports a failure instead of throwing during the clean-up.
    void TearDown() override {
        edo::setClock({});
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the operator looks at it.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so a comparison with non-empty text also proves
    // that the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Directory order is unspecified, hence the sort. Hidden and temporary names are included, so
    // a comparison with the full list also catches leftovers.
    std::vector<std::string> outboxNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outbox))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root, inbox, outbox;
};

TEST_F(FolderOperatorTest, ListsOnlyRegularXmlFilesInNameOrder) {
    // Only a.xml and b.xml qualify. "c.XML" fails because the extension is compared with its case,
    // ".xml" because it has no name before the extension, and "note.txt" by its type.
    for (const char* name : {"b.xml", "a.xml", "c.XML", ".xml", "note.txt"})
        write(inbox / name, "<x/>");
    fs::create_directories(inbox / "folder.xml");
    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    edo::OpStatus status;
    // A code left from an earlier call must not survive a successful listing.
    status.code = 5;
    const auto list = op->listIncoming({}, status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "a.xml");
    EXPECT_EQ(list[1].id, "b.xml");
    EXPECT_EQ(list[0].kind, 0);
    EXPECT_EQ(list[0].state, 0);
    EXPECT_TRUE(list[0].number.empty());
}

// Being configured depends on the inbox path alone, not on the outbox or on whether the folder
// exists. The first operator has an outbox and is not configured; the second has none, points at a
// missing folder and is. Both list nothing with code 0, so an absent folder is not an error.
TEST_F(FolderOperatorTest, EmptyOrMissingInbox) {
    auto unset = edo::makeFolderOperator("", outbox.string());
    EXPECT_FALSE(unset->isConfigured());
    edo::OpStatus status;
    EXPECT_TRUE(unset->listIncoming({}, status).empty());
    EXPECT_EQ(status.code, 0);
    auto missing = edo::makeFolderOperator((root / "nowhere").string(), "");
    EXPECT_TRUE(missing->isConfigured());
    EXPECT_TRUE(missing->listIncoming({}, status).empty());
    EXPECT_EQ(status.code, 0);
}

TEST_F(FolderOperatorTest, DownloadReadsBytesAndEncoding) {
    write(inbox / "doc1.xml", "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?><Файл/>");
    write(inbox / "empty.xml", "");
    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    edo::OpStatus status;
    const auto content = op->download("doc1.xml", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::string(content.bytes.begin(), content.bytes.end()), read(inbox / "doc1.xml"));
    // The encoding comes from the XML declaration and is lowercased, while the bytes are returned
    // as they lie on disk, without conversion.
    EXPECT_EQ(content.encoding, "windows-1251");
    EXPECT_TRUE(content.signature.empty());

    // An empty file is treated like a missing one, so a caller who gets code 0 also gets content.
    // The detail names the full path that was tried.
    for (const char* id : {"missing.xml", "empty.xml"}) {
        const auto none = op->download(id, status);
        EXPECT_TRUE(none.bytes.empty());
        EXPECT_EQ(status.code, 12) << id;
        EXPECT_EQ(status.message, "Файл документа не найден.");
        EXPECT_EQ(status.detail, inbox.string() + "/" + id);
    }
}

TEST_F(FolderOperatorTest, HostileIdsStayInsideTheFolders) {
    // The file really exists at the place "../secret.xml" leads to, so an empty result shows a
    // refusal and not merely a failed search.
    write(root / "secret.xml", "<secret/>");
    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    edo::OpStatus status;
    // The backslash is refused too, although it is an ordinary character in POSIX file names. The
    // rule is that an id is one plain file name.
    for (const char* id : {"../secret.xml", "..", ".", "", "a/b", "a\\b"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(op->download(id, status).bytes.empty());
        EXPECT_EQ(status.code, 15);
        // An answer's file name is built from the id, so writing needs the same check as reading.
        op->sendTitle(id, "", {'t'}, {'s'}, status);
        EXPECT_EQ(status.code, 15);
    }
    EXPECT_TRUE(outboxNames().empty());
    // This is where the answer to "../secret.xml" would land, one level above the outbox.
    EXPECT_FALSE(fs::exists(root / "secret.xml.title.xml"));
    EXPECT_FALSE(fs::exists(root / "out" / ".." / ".title.xml"));
}

TEST_F(FolderOperatorTest, SendTitleWritesTitleAndSignature) {
    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    // The old text is longer than the new title, so writing over it without truncating or
    // replacing the file would leave its tail behind.
    write(outbox / "doc1.xml.title.xml", "old title, longer than the new one");
    edo::OpStatus status;
    // The event id has no use in a folder exchange and must not show up in the file names. The
    // names come from the document id with ".title.xml" and ".title.sgn" added.
    op->sendTitle("doc1.xml", "ignored-event", {'<', 't', '/', '>'}, {0x30, 0x82}, status);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(read(outbox / "doc1.xml.title.xml"), "<t/>");
    EXPECT_EQ(read(outbox / "doc1.xml.title.sgn"), std::string("\x30\x82", 2));
    // Nothing is left under a temporary name.
    EXPECT_EQ(outboxNames(), (std::vector<std::string>{"doc1.xml.title.sgn", "doc1.xml.title.xml"}));
}

TEST_F(FolderOperatorTest, SendingWithoutOrIntoAnUnwritableOutboxFails) {
    edo::OpStatus status;
    auto noOutbox = edo::makeFolderOperator(inbox.string(), "");
    noOutbox->sendTitle("doc1.xml", "", {'t'}, {'s'}, status);
    EXPECT_EQ(status.code, 21);
    EXPECT_FALSE(status.message.empty());
    EXPECT_TRUE(noOutbox->sendOutgoing({'d'}, {'s'}, status).empty());
    EXPECT_EQ(status.code, 21);

    // An outbox that does not exist, and one that is a plain file.
    write(root / "plain-file", "x");
    // In the first path the parent is missing as well, so the test also fixes that the operator
    // does not create an outbox by itself. In the second, a file stands where the folder should
    // be.
    for (const fs::path& bad : {root / "gone" / "out", root / "plain-file"}) {
        auto op = edo::makeFolderOperator(inbox.string(), bad.string());
        op->sendTitle("doc1.xml", "", {'t'}, {'s'}, status);
        EXPECT_EQ(status.code, 21) << bad;
        // The title is the first file to be written, so its path is the one reported.
        EXPECT_EQ(status.detail, bad.string() + "/doc1.xml.title.xml");
        EXPECT_TRUE(op->sendOutgoing({'d'}, {'s'}, status).empty());
        EXPECT_EQ(status.code, 21);
    }
    EXPECT_EQ(read(root / "plain-file"), "x");
}

// A disk that fills up between the title and its signature: the answer is
// refused whole and the earlier title and signature stay a matching pair.
TEST_F(FolderOperatorTest, TitleAndSignatureAreReplacedTogetherOrNotAtAll) {
    write(outbox / "doc1.xml.title.xml", "old title");
    write(outbox / "doc1.xml.title.sgn", "old signature");
    // The title has 4 bytes and fits under the limit of 4096; the signature has 64 * 1024 = 65536
    // and does not. So the failure comes at the second file, when the new title could already have
    // replaced the old one.
    const bool refused = edo::testing::runWithFileSizeLimit(4096, [&] {
        auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
        edo::OpStatus status;
        op->sendTitle("doc1.xml", "", {'<', 't', '/', '>'}, edo::Bytes(64 * 1024, 0x30), status);
        // The detail names the signature file, which proves that the title was written without
        // trouble and the failure came at the intended point.
        return status.code == 21 && status.detail == (outbox / "doc1.xml.title.sgn").string();
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(read(outbox / "doc1.xml.title.xml"), "old title");
    EXPECT_EQ(read(outbox / "doc1.xml.title.sgn"), "old signature");
    // The full list also shows that no temporary file of the failed attempt remains.
    EXPECT_EQ(outboxNames(), (std::vector<std::string>{"doc1.xml.title.sgn", "doc1.xml.title.xml"}));
}

// The outbox may be shared with other users, who can plant links there: at
// the name of a temporary file (the predictable "<name>.tmp-<pid>" of old,
// or the random name itself when it can be guessed) and at the answer's own
// name. Every link is left alone, the file it points at keeps its content,
// and the answer is written whole.
TEST_F(FolderOperatorTest, PlantedLinksInTheOutboxAreNeverFollowed) {
    const fs::path victim = root / "victim.txt";
    write(victim, "keep me");
    const std::string guessed = "0123456789abcdef";
    int calls = 0;
    // Each byte asked for gives two hexadecimal digits. The first two calls return the guessed
    // digits, which match the planted names when 8 bytes are asked for. Later calls append the
    // call number, so their names never repeat and the writer can get past the links.
    edo::setRandomHexSource([&](size_t count) {
        // The first names the writer draws are the ones an attacker guessed.
        return ++calls <= 2 ? guessed.substr(0, 2 * count)
                            : std::string(2 * count, 'e') + std::to_string(calls);
    });
    // The first four links stand at names a temporary file could take, the last at the final name
    // of the signature. The final name of the title is left free, so both situations are covered
    // in one call.
    const std::vector<fs::path> links = {
        outbox / ("doc1.xml.title.xml.tmp-" + std::to_string(::getpid())),
        outbox / ("doc1.xml.title.sgn.tmp-" + std::to_string(::getpid())),
        outbox / (".doc1.xml.title.xml." + guessed + ".tmp"),
        outbox / (".doc1.xml.title.sgn." + guessed + ".tmp"),
        outbox / "doc1.xml.title.sgn",
    };
    for (const fs::path& link : links)
        fs::create_symlink(victim, link);

    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    edo::OpStatus status;
    op->sendTitle("doc1.xml", "", {'<', 't', '/', '>'}, {0x30, 0x01}, status);
    // The source holds references to local variables of this test, so it has to be removed before
    // the test ends.
    edo::setRandomHexSource({});
    EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_EQ(read(outbox / "doc1.xml.title.xml"), "<t/>");
    // The link at the final name is replaced by a regular file. Writing through it would have
    // changed the victim instead.
    EXPECT_FALSE(fs::is_symlink(outbox / "doc1.xml.title.sgn"));
    EXPECT_EQ(read(outbox / "doc1.xml.title.sgn"), std::string("\x30\x01", 2));
    // The bound leaves out the last link, the one at the signature's final name, because that one
    // has just been replaced. The other four must still be links to the same file.
    for (size_t i = 0; i + 1 < links.size(); ++i) {
        EXPECT_TRUE(fs::is_symlink(links[i])) << links[i];
        EXPECT_EQ(fs::read_symlink(links[i]), victim) << links[i];
    }
    EXPECT_GT(calls, 2); // the guessed names were passed over
}

// The clock stands still, so both documents fall into the same second and would get the same name.
// The second gets the suffix "-2", and the first pair of files must keep its content.
TEST_F(FolderOperatorTest, SendOutgoingNamesBySecondWithoutOverwriting) {
    edo::setClock([] { return int64_t{1700000000}; });
    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    edo::OpStatus status;
    EXPECT_EQ(op->sendOutgoing({'1'}, {'a'}, status), "outgoing-1700000000");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op->sendOutgoing({'2'}, {'b'}, status), "outgoing-1700000000-2");
    EXPECT_EQ(read(outbox / "outgoing-1700000000.xml"), "1");
    EXPECT_EQ(read(outbox / "outgoing-1700000000.sgn"), "a");
    EXPECT_EQ(read(outbox / "outgoing-1700000000-2.xml"), "2");
}

TEST_F(FolderOperatorTest, LoginDescriptorAndRefusals) {
    edo::setClock([] { return int64_t{1700000000}; });
    auto op = edo::makeFolderOperator(inbox.string(), outbox.string());
    const edo::OperatorInfo info = op->info();
    EXPECT_EQ(info.id, "folder");
    EXPECT_EQ(info.title, "Папка обмена");
    EXPECT_TRUE(info.boxIdPrefix.empty());
    EXPECT_FALSE(info.needsApi);
    EXPECT_FALSE(op->buildsReplies());

    edo::OpStatus status;
    // The folder needs neither a certificate nor a signature, so an empty thumbprint and a null
    // provider are accepted here.
    const edo::SessionToken token = op->login("", nullptr, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(token.token, "folder");
    // 31536000 is 365 * 86400, so the session lasts a year from the current clock.
    EXPECT_EQ(token.expiresAt, 1700000000 + 31536000);
    EXPECT_GT(token.expiresAt, 1700000000 + 364 * 86400);
    op->checkSession(token, status);
    EXPECT_EQ(status.code, 0);
    op->checkAccount(status);
    EXPECT_EQ(status.code, 0);
    // Nothing awaiting an answer is an empty list with code 0, unlike the operations below, which
    // are refused outright.
    EXPECT_TRUE(op->listAwaitingAnswer(status).empty());
    EXPECT_EQ(status.code, 0);

    struct Row {
        const char* what;
        std::function<void(edo::OpStatus&)> call;
        const char* message;
    };
    // Operations the folder exchange does not have. Each must answer with code 23 and a message of
    // its own, not with an empty result that could pass for success.
    const std::vector<Row> rows = {
        {"sendUnformalized", [&](edo::OpStatus& s) { op->sendUnformalized({}, {}, s); },
         "Этот оператор ЭДО не умеет отправлять неформализованные документы."},
        {"prepareReply", [&](edo::OpStatus& s) { op->prepareReply("d", {}, s); },
         "Этот оператор не формирует ответные документы сам."},
        {"submitReplySignature", [&](edo::OpStatus& s) { op->submitReplySignature({}, {}, s); },
         "Этот оператор не формирует ответные документы сам."},
        {"prepareFileReply", [&](edo::OpStatus& s) { op->prepareFileReply("f", {}, s); },
         "Этот оператор не формирует ответные документы сам."},
        {"findBoxes", [&](edo::OpStatus& s) { op->findBoxes("7700000000", "", s); },
         "Этот оператор не ищет ящики контрагентов."},
        {"invite", [&](edo::OpStatus& s) { op->invite("2LT-1", s); },
         "Этот оператор не рассылает приглашения к обмену."},
        {"listIncomingFiles", [&](edo::OpStatus& s) { op->listIncomingFiles({}, s); },
         "Этот оператор не отдаёт неформализованные документы."},
        {"downloadFile",
         [&](edo::OpStatus& s) {
             // The refusal clears the name passed in, so the caller is not left with a file name
             // for a file that never came.
             std::string name = "x";
             op->downloadFile("f", name, s);
             EXPECT_TRUE(name.empty());
         },
         "Этот оператор не отдаёт неформализованные документы."},
        {"contacts", [&](edo::OpStatus& s) { op->contacts(s); },
         "Этот оператор не показывает список контрагентов."},
        {"answerInvitation", [&](edo::OpStatus& s) { op->answerInvitation({}, true, s); },
         "Этот оператор не принимает приглашения из программы."},
        {"printForm", [&](edo::OpStatus& s) { op->printForm("d", s); },
         "Этот оператор не отдаёт печатную форму."},
        {"listWaybills", [&](edo::OpStatus& s) { op->listWaybills(s); },
         "Этот оператор не работает с транспортными накладными."},
    };
    for (const Row& row : rows) {
        // A fresh status for each row makes sure the code was set by this call and not by the one
        // before.
        edo::OpStatus s;
        row.call(s);
        EXPECT_EQ(s.code, 23) << row.what;
        EXPECT_EQ(s.message, row.message) << row.what;
        // There is no path or server answer to report in these refusals, so the detail stays
        // empty.
        EXPECT_TRUE(s.detail.empty()) << row.what;
    }
    const edo::OperatorLimits limits = op->limits();
    EXPECT_FALSE(limits.limited);
    // Asking for a document's state is not refused like the operations above: it answers 0 and
    // reports success.
    EXPECT_EQ(op->documentState("d", status), 0);
    EXPECT_EQ(status.code, 0);
}

} // namespace
