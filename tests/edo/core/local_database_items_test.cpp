// Counterparties, catalog items, supplier mappings and the local item catalog.
#include "edo/core/local_item_catalog.h"
#include "local_database_test_support.h"

namespace {

using edo::testing::Peer;

// Fixture for the item tests: each one works on its own database through db, and the two helpers
// below keep the set-up and the comparisons short. Refs are row numbers written as text, so the
// first item added to a fresh file gets "1", the next "2", and several tests count on that.
class ItemStore : public edo::testing::DatabaseTest {
protected:
    // Stores an item with just the fields a test cares about and returns the ref the database gave
    // it. The codes come in the order GTIN, article, EAN-13, and a test passes "" to skip one, as
    // in add("Туфли", "", "T-1").
    std::string add(const std::string& name, const std::string& gtin = "", const std::string& sku = "",
                    const std::string& ean = "") {
        edo::CatalogItem item;
        item.name = name;
        item.gtin = gtin;
        item.sku = sku;
        item.ean13 = ean;
        return db->insertItem(item);
    }
    // Keeps the order of the candidates, so comparing the result with a list of refs checks the
    // ranking as well as who was found.
    static std::vector<std::string> refs(const std::vector<edo::ItemCandidate>& candidates) {
        std::vector<std::string> out;
        for (const edo::ItemCandidate& c : candidates)
            out.push_back(c.item.ref);
        return out;
    }
};

TEST_F(ItemStore, InsertReadUpdateDelete) {
    edo::CatalogItem item;
    item.name = "Кроссовки";
    item.fullName = "Кроссовки беговые";
    item.sku = "RUN-42";
    item.unitOkei = "";
    item.gtin = "04601234567893";
    item.isMarked = true;
    item.markingGroup = "shoes";
    item.price = 250000;
    EXPECT_EQ(db->insertItem(item), "1");
    std::optional<edo::CatalogItem> stored = db->item("1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ref, "1");
    EXPECT_EQ(stored->fullName, "Кроссовки беговые");
    EXPECT_EQ(stored->unitOkei, ""); // stored empty, not NULL: no default
    // No VAT rate was set above, so this value is a default and not something the test wrote.
    EXPECT_EQ(stored->vatRate, "20");
    EXPECT_TRUE(stored->isMarked);
    EXPECT_EQ(stored->price, 250000);
    // A second connection to the same file: it shows what is really stored, apart from how db
    // reads its own rows.
    Peer peer(file);
    EXPECT_EQ(peer.text("SELECT created_from FROM item WHERE id=1;"), "upd");
    // A row with little more than a name, written past insertItem so that the other columns stay
    // unset. It becomes item 2, the ref used in the next checks.
    peer.exec("INSERT INTO item(name,created_at) VALUES('голый',1);");
    EXPECT_EQ(db->item("2")->unitOkei, "796"); // NULL columns read as the defaults
    EXPECT_EQ(db->item("2")->countryCode, "643");
    // A ref that is not a number finds nothing and is not an error; the empty ref behaves the
    // same.
    EXPECT_FALSE(db->item("abc"));
    EXPECT_FALSE(db->item(""));

    stored->name = "Кеды";
    stored->price = 1;
    // The row to change is picked by the ref inside the item, which stored still carries from its
    // reading. The created_from check below shows that an update leaves the origin of the row
    // alone.
    EXPECT_TRUE(db->updateItem(*stored));
    EXPECT_EQ(db->item("1")->name, "Кеды");
    EXPECT_EQ(peer.text("SELECT created_from FROM item WHERE id=1;"), "upd");
    // An item with nothing filled in, its ref included, names no row to update, and false comes
    // back.
    EXPECT_FALSE(db->updateItem(edo::CatalogItem{}));

    // Gives item 1 a mapping, so that the deletion has something to take along: a mapping left
    // behind would point at an item that no longer exists.
    db->saveSupplierMapping("7701234567", "RUN-42", "", "1", 2.0);
    EXPECT_TRUE(db->deleteItem("1"));
    EXPECT_FALSE(db->item("1"));
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM supplier_item_map;"), 0);
    // Deleting a ref that no row has still returns true, so the result does not tell whether a row
    // went. The one row counted next is the bare one inserted through peer.
    EXPECT_TRUE(db->deleteItem("999"));
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM item;"), 1);
}

TEST_F(ItemStore, Search) {
    add("Milk", "04600000000008", "M-1", "4600000000008");
    add("Bread", "", "B-77");
    add("молоко");
    EXPECT_EQ(db->searchItems("", 10).size(), 3u);
    EXPECT_EQ(db->searchItems("", 2).size(), 2u);
    // "Bread" precedes "Milk", and both precede "молоко", because the UTF-8 bytes of Cyrillic
    // letters are greater than those of Latin ones.
    EXPECT_EQ(db->searchItems("", 10)[0].name, "Bread"); // by name, byte order
    EXPECT_EQ(db->searchItems("MILK", 10).size(), 1u);   // Latin letters fold
    EXPECT_EQ(db->searchItems("МОЛОКО", 10).size(), 0u); // Cyrillic ones do not
    // The text may stand anywhere in a field: "77" is the tail of the article B-77.
    EXPECT_EQ(db->searchItems("77", 10).size(), 1u);
    // "0000" occurs in both the GTIN and the EAN-13 of Milk, yet the item is listed once.
    EXPECT_EQ(db->searchItems("0000", 10).size(), 1u);
}

// The five items before the loop are each reached by another part of the query: two by GTIN, one
// by the supplier's mapping, one by barcode, one by its own article. RUN-42 plays two parts, as
// the article of "Сапоги" and as the supplier's article mapped to "Туфли", whose own article T-1
// is not asked for.
TEST_F(ItemStore, FindItemsScoreTable) {
    const std::string byGtinA = add("Кроссовки A", "04601234567893");
    const std::string byGtinB = add("Кроссовки B", "04601234567893");
    const std::string mapped = add("Туфли", "", "T-1");
    const std::string byEan = add("Ботинки", "", "", "4600000000008");
    const std::string bySku = add("Сапоги", "", "RUN-42");
    for (int i = 0; i < 10; ++i)
        add("Носки " + std::to_string(i));
    db->saveSupplierMapping("7701234567", "RUN-42", "", mapped, 1.0);

    edo::ItemQuery query;
    query.gtin = "04601234567893";
    query.supplierInn = "7701234567";
    query.sku = "RUN-42";
    query.ean13 = "4600000000008";
    query.name = "Кроссовки";
    const std::vector<edo::ItemCandidate> all = db->findItems(query);
    // Best score first, and items of equal score in the order they were added. The two GTIN items
    // also contain the name asked for, but appear once, under their strongest reason.
    EXPECT_EQ(refs(all), (std::vector<std::string>{byGtinA, byGtinB, mapped, byEan, bySku}));
    const std::vector<double> scores = {1.0, 1.0, 0.95, 0.9, 0.7};
    const std::vector<std::string> reasons = {"по GTIN", "по GTIN", "по сохранённому соответствию",
                                              "по штрихкоду", "по артикулу"};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_DOUBLE_EQ(all[i].score, scores[i]);
        EXPECT_EQ(all[i].reason, reasons[i]);
    }

    edo::ItemQuery byName;
    byName.name = "Носки";
    const std::vector<edo::ItemCandidate> names = db->findItems(byName);
    // Ten stored names contain "Носки", from "Носки 0" to "Носки 9", so eight results show where
    // the list is cut off.
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0].reason, "по наименованию");
    byName.name = "носки 1 2";
    EXPECT_TRUE(db->findItems(byName).empty()); // the whole name as one piece
    byName.name = "НОСКИ";
    EXPECT_TRUE(db->findItems(byName).empty());
    // A query with nothing in it offers nothing, unlike searchItems, where an empty text lists the
    // items.
    EXPECT_TRUE(db->findItems({}).empty());
}

// The lines of a document are matched in one call that prepares its
// statements once: it gives what matching each line on its own gives.
TEST_F(ItemStore, SureMatchesAreWhatEachLineAloneFinds) {
    // Two items share this GTIN, and the sure match must be the one added first, so only its ref
    // is kept.
    const std::string first = add("Кроссовки A", "04601234567893");
    add("Кроссовки B", "04601234567893");
    const std::string other = add("Кеды", "04601234567800", "K-1");
    const std::string mapped = add("Туфли", "", "T-1");
    add("Ботинки", "", "", "4600000000008");
    db->saveSupplierMapping("7701234567", "RUN-42", "", mapped, 1.0);
    db->saveSupplierMapping("7701234567", "", "04601234567800", other, 6.0);
    db->saveSupplierMapping("7709999999", "K-1", "", other, 12.0);

    // One line of a document with the match expected for it. The label takes part in the
    // comparison, so a failure names the row that went wrong.
    struct Row {
        const char* what;
        // The braces below fill the query by position: GTIN, EAN-13, article, supplier's INN,
        // name. A field added or moved in ItemQuery shifts these values.
        edo::ItemQuery query;
        std::string ref; // empty: no sure match
        // Has a meaning only when ref is set; rows without a sure match are skipped when the
        // expected list is built.
        double ratio = 0;
    };
    // The GTIN decides whether there is a match, the supplier's mappings decide the ratio. For
    // 04601234567800 the item stays the same while the ratio changes: 6 from the first supplier's
    // GTIN mapping, 12 from the second one's article K-1, and 1 for a supplier with no mappings.
    // The row with the unknown GTIN shows that even a mapped article does not make up for it.
    const std::vector<Row> rows = {
        {"the first item of a GTIN", {"04601234567893", "", "", "7701234567", "Кроссовки"}, first, 1.0},
        {"the ratio remembered for the GTIN", {"04601234567800", "", "", "7701234567", ""}, other, 6.0},
        {"the ratio remembered for the article",
         {"04601234567800", "", "K-1", "7709999999", ""},
         other,
         12.0},
        {"no ratio from another supplier", {"04601234567800", "", "K-1", "7705555555", ""}, other, 1.0},
        {"a mapping alone is not sure", {"", "", "RUN-42", "7701234567", "Туфли"}, "", 0},
        {"a barcode alone is not sure", {"", "4600000000008", "", "", ""}, "", 0},
        {"an article alone is not sure", {"", "", "T-1", "", ""}, "", 0},
        {"a name alone is not sure", {"", "", "", "", "Кроссовки"}, "", 0},
        {"an unknown GTIN", {"04600000000000", "", "RUN-42", "7701234567", ""}, "", 0},
        {"nothing", {}, "", 0},
    };
    // Kept in step with rows, because a match names its line by the index in this list.
    std::vector<edo::ItemQuery> queries;
    for (const Row& row : rows)
        queries.push_back(row.query);
    edo::LocalItemCatalog catalog(db.get());
    const std::vector<edo::SureMatch> together = catalog.sureMatches(queries);
    // The catalogs' general way: each line's candidates and ratio asked apart.
    const std::vector<edo::SureMatch> apart = catalog.IItemCatalog::sureMatches(queries);
    // Turns matches into text such as "the ratio remembered for the GTIN → 3 × 6.000000", so that
    // label, ref and ratio are compared at once. The index goes through at(), which throws on a
    // value out of range instead of reading past the rows.
    const auto found = [&](const std::vector<edo::SureMatch>& matches) {
        std::vector<std::string> out;
        for (const edo::SureMatch& match : matches)
            out.push_back(rows.at(match.query).what +
                          (" → " + match.itemRef + " × " + std::to_string(match.unitRatio)));
        return out;
    };
    // Built in the order of the rows, so the comparisons also require the matches to come in the
    // order of the lines, with nothing for a line that has no sure match.
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        if (!row.ref.empty())
            expected.push_back(row.what + (" → " + row.ref + " × " + std::to_string(row.ratio)));
    }
    EXPECT_EQ(found(apart), expected);
    EXPECT_EQ(found(together), expected);
    // Bounded by both sizes, as the checks above do not stop the test when the lists differ in
    // length.
    for (size_t i = 0; i < together.size() && i < apart.size(); ++i)
        EXPECT_EQ(together[i].itemName, apart[i].itemName);
}

// The items of a saved receipt are looked up together: every ref is
// found exactly when item(ref) finds it, also when written as item()
// still reads it (leading zeros) or not a number at all.
TEST_F(ItemStore, ExistingItemsAreThoseItemFinds) {
    const std::string kept = add("Кроссовки");
    const std::string gone = add("Кеды");
    const std::string other = add("Туфли");
    ASSERT_TRUE(db->deleteItem(gone));
    // Besides live and deleted items the list holds a repeated ref, which must be answered at each
    // of its places, and "01", which reads as item 1. The last two would change an SQL condition
    // or close a quoted list early if refs were pasted into the text of a query.
    const std::vector<std::string> refs = {kept,  gone, other, "0" + kept, "999",
                                           "abc", "",   kept,  "1 OR 1=1", "\"]"};
    std::vector<bool> expected;
    for (const std::string& ref : refs)
        expected.push_back(db->item(ref).has_value());
    // Pins the answers of item() itself; without this, a mistake shared by item() and the joint
    // lookup would go unnoticed.
    EXPECT_EQ(expected,
              (std::vector<bool>{true, false, true, true, false, false, false, true, false, false}));
    EXPECT_EQ(db->existingItems(refs), expected);
    edo::LocalItemCatalog catalog(db.get());
    EXPECT_EQ(catalog.existingItems(refs), expected);
    // The qualified name calls the base class version past the override, so the general
    // implementation has to give the same answers.
    EXPECT_EQ(catalog.IItemCatalog::existingItems(refs), expected);
    EXPECT_TRUE(db->existingItems({}).empty());
}

// A seller's line name is looked for as written: its '%', '_' and '\' are
// plain characters, never LIKE wildcards that would offer unrelated items.
TEST_F(ItemStore, FindItemsTakesTheSellersNameLiterally) {
    // Three names hold a special character, and the three after them are near twins that a pattern
    // would let in: "_" would match the "-" of "Вода-газ", and a backslash taken as an escape
    // would turn "A\B" into "AB".
    const std::string percent = add("Молоко 3,2% 1 л");
    const std::string underscore = add("Вода_газ 0,5");
    const std::string backslash = add("Сок A\\B");
    add("Молоко 3,2 жирн 1 л");
    add("Вода-газ 0,5");
    add("Сок AB");
    struct Row {
        std::string name;
        std::vector<std::string> found;
    };
    // A lone "%" used as a wildcard would match all six items, but a single one is expected.
    const Row rows[] = {
        {"3,2%", {percent}},   {"%", {percent}},      {"_", {underscore}}, {"Вода_газ", {underscore}},
        {"A\\B", {backslash}}, {"молоко 3,2% 1", {}}, // Cyrillic letters do not fold
    };
    for (const Row& row : rows) {
        edo::ItemQuery query;
        query.name = row.name;
        EXPECT_EQ(refs(db->findItems(query)), row.found) << row.name;
    }
}

// One mapping has just an article, the other just a GTIN. If empty values counted as equal, a line
// without a GTIN would match the first and a line without an article the second.
TEST_F(ItemStore, MappingsMatchOnlyOnNonEmptyValues) {
    const std::string noGtin = add("Без GTIN");
    const std::string noSku = add("Без артикула");
    db->saveSupplierMapping("7701234567", "A-1", "", noGtin, 1.0);
    db->saveSupplierMapping("7701234567", "", "04601234567893", noSku, 3.0);

    edo::ItemQuery skuOnly;
    skuOnly.supplierInn = "7701234567";
    skuOnly.sku = "OTHER";
    // An empty GTIN on the line does not match the mapping stored with none.
    EXPECT_TRUE(db->findItems(skuOnly).empty());
    skuOnly.sku = "A-1";
    EXPECT_EQ(refs(db->findItems(skuOnly)), std::vector<std::string>{noGtin});
    edo::ItemQuery gtinOnly;
    gtinOnly.supplierInn = "7701234567";
    gtinOnly.gtin = "04601234567893";
    EXPECT_EQ(refs(db->findItems(gtinOnly)), std::vector<std::string>{noSku});
    // The hardest case: both keys are empty, so comparing empties would bring in both mappings,
    // and the name is one that no item contains.
    edo::ItemQuery neither;
    neither.supplierInn = "7701234567";
    neither.name = "zzz";
    EXPECT_TRUE(db->findItems(neither).empty());

    EXPECT_DOUBLE_EQ(db->unitRatio("7701234567", "", "04601234567893"), 3.0);
    // 1.0 is the answer when no mapping applies, be it an unknown article, no keys at all or an
    // unknown supplier. A caller cannot tell it from a stored ratio of 1.
    EXPECT_DOUBLE_EQ(db->unitRatio("7701234567", "OTHER", ""), 1.0);
    EXPECT_DOUBLE_EQ(db->unitRatio("7701234567", "", ""), 1.0);
    EXPECT_DOUBLE_EQ(db->unitRatio("0000000000", "A-1", ""), 1.0);
}

// The ratio is that of the first of the seller's rows that matches the
// article or the GTIN (neither matching when empty, NULL read as empty), the
// rows taken by the seller's KPP, then by article, oldest first: asked of
// rows that make the order matter (one seller under three KPPs, NULL and
// empty values, a row matched by its article and another by its GTIN, the
// same GTIN at two sellers).
TEST_F(ItemStore, UnitRatioIsThatOfTheSellersFirstMatchingRow) {
    Peer peer(file);
    // Two sellers under three KPPs make six counterparties. They are inserted seller by seller
    // into an empty table, so ids 1 to 3 belong to the first INN and 4 to 6 to the second; the
    // mappings below rely on these ids.
    const char* const inns[] = {"7701000001", "7701000002"};
    // These are SQL literals with their own quotes, since NULL and the empty string must reach the
    // table as different values.
    const char* const kpps[] = {"NULL", "''", "'770101001'"};
    // One article with a quote, a backslash and Cyrillic letters in it.
    const char* const skus[] = {"NULL", "''", "'A-1'", "'A-2'", "'B-1'", "'К\"1\\'"};
    const char* const gtins[] = {"NULL", "''", "'04601234567893'", "'04601234567800'"};
    for (const char* inn : inns) {
        for (const char* kpp : kpps)
            ASSERT_TRUE(peer.exec(std::string("INSERT INTO counterparty(inn,kpp,name,created_at) VALUES('") +
                                  inn + "'," + kpp + ",'Продавец',0);"));
    }
    // Rows in an order that is neither the KPP's nor the article's.
    unsigned seed = 7;
    for (int row = 0; row < 120; ++row) {
        // A fixed seed and unsigned arithmetic, which wraps around without undefined behaviour,
        // give the same sequence of rows on each run.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so they are dropped before
        // the number is used.
        const unsigned pick = seed >> 8;
        // One number is split into three choices: the remainder by 6 picks the counterparty, the
        // next factor of 6 the article, the next of 4 the GTIN. With pick = 100 that is
        // counterparty 5, article 'B-1' and GTIN 04601234567893. The ratio is row + 1 and so
        // differs in each row, which lets a wrong ratio reveal the row it came from.
        const std::string sql = "INSERT INTO supplier_item_map(counterparty_id,supplier_sku,gtin,item_ref,"
                                "unit_ratio,created_at) VALUES(" +
                                std::to_string(1 + pick % 6) + "," + skus[(pick / 6) % 6] + "," +
                                gtins[(pick / 36) % 4] + ",'1'," + std::to_string(row + 1) + ",0);";
        ASSERT_TRUE(peer.exec(sql));
    }
    // INN, article and GTIN. Three of the twelve can find nothing: the one with both keys empty,
    // the one whose keys no row has, and the one of an unknown seller.
    const std::string lookups[][3] = {
        {"7701000001", "A-1", ""},
        {"7701000001", "A-2", "04601234567800"},
        {"7701000001", "", "04601234567893"},
        {"7701000002", "B-1", "04601234567893"},
        {"7701000002", "", ""},
        {"7701000002", "", "04601234567800"},
        {"7701000001", "NONE", "04600000000000"},
        {"7709999999", "A-1", "04601234567893"},
        {"7701000001", "A-1", "04601234567893"},
        {"7701000002", "A-2", ""},
        {"7701000001", "К\"1\\", ""},
        {"7701000002", "К\"1\\", "04601234567800"},
    };
    int found = 0;
    for (const auto& [inn, sku, gtin] : lookups) {
        SCOPED_TRACE(inn + "/" + sku + "/" + gtin);
        // The rule written as one plain query, against which unitRatio is checked. SQLite sorts
        // NULL before the empty string and that before other text, so a counterparty without a KPP
        // comes first. An empty result means no row matched.
        const std::string first =
            peer.text("SELECT m.unit_ratio FROM counterparty c JOIN supplier_item_map m ON m.counterparty_id=c.id "
                      "WHERE c.inn='" + inn + "' AND (('" + sku + "'<>'' AND IFNULL(m.supplier_sku,'')='" + sku +
                      "') OR ('" + gtin + "'<>'' AND IFNULL(m.gtin,'')='" + gtin +
                      "')) ORDER BY c.kpp,c.id,m.supplier_sku,m.id LIMIT 1;");
        found += first.empty() ? 0 : 1;
        EXPECT_DOUBLE_EQ(db->unitRatio(inn, sku, gtin), first.empty() ? 1.0 : std::stod(first));
    }
    // Nine lookups can match at most. Without this check, rows that matched nothing would let the
    // test pass on the default 1.0 alone.
    EXPECT_GE(found, 8); // the rows made most lookups find something

    // A document's lines matched together get each the ratio of its own.
    add("Кроссовки", "04601234567893");
    // With this item and the one before it, both GTINs used in the mappings belong to an item; a
    // line without such a GTIN would get no sure match and no ratio to check.
    add("Кеды", "04601234567800");
    std::vector<edo::ItemQuery> queries;
    for (const auto& [inn, sku, gtin] : lookups)
        queries.push_back({gtin, "", sku, inn, ""});
    const std::vector<edo::SureMatch> matches = edo::LocalItemCatalog(db.get()).sureMatches(queries);
    int matched = 0;
    for (const edo::SureMatch& match : matches) {
        const edo::ItemQuery& query = queries.at(match.query);
        SCOPED_TRACE(query.supplierInn + "/" + query.sku + "/" + query.gtin);
        // unitRatio was compared with the plain query above, so here it can serve as the measure
        // for the joint matching.
        EXPECT_DOUBLE_EQ(match.unitRatio, db->unitRatio(query.supplierInn, query.sku, query.gtin));
        ++matched;
    }
    // The unknown seller's line is among them, since its GTIN finds an item even though no mapping
    // does; the line with 04600000000000 is not.
    EXPECT_EQ(matched, 7); // every lookup with a GTIN of an item
}

// A file kept from before the index of the article and GTIN pair gains it
// at its next opening, and a mapping saved again is found through it rather
// than among all the supplier's rows (a supplier without articles has every
// row under the empty one).
TEST_F(ItemStore, FileWithoutThePairsIndexGainsItAtItsOpening) {
    for (int no = 1; no <= 3; ++no)
        ASSERT_TRUE(db->saveSupplierMapping("7701234567", "", "0460000000000" + std::to_string(no), "1", 1.0));
    {
        // The inner block closes this connection before the database is opened again.
        Peer peer(file);
        ASSERT_TRUE(peer.exec("DROP INDEX idx_supplier_map_pair;"));
    }
    // The old connection is closed before the new one opens, so that createSchema meets the file
    // as a restarted program would: tables and rows present, the index absent.
    db.reset();
    db = std::make_unique<edo::LocalDatabase>(file.string());
    db->createSchema();
    Peer peer(file);
    EXPECT_EQ(peer.text("SELECT name FROM sqlite_master WHERE name='idx_supplier_map_pair';"),
              "idx_supplier_map_pair");
    // EXPLAIN QUERY PLAN reports how SQLite would find the rows and deletes nothing, so the three
    // mappings are still there for the next step.
    const std::string plan = peer.rows("EXPLAIN QUERY PLAN DELETE FROM supplier_item_map WHERE counterparty_id=1 "
                                       "AND IFNULL(supplier_sku,'')='' AND IFNULL(gtin,'')='04600000000002';");
    EXPECT_NE(plan.find("USING INDEX idx_supplier_map_pair"), std::string::npos) << plan;
    // Saves the middle one of three mappings that differ in GTIN alone: it must get item 2 while
    // its neighbours keep item 1.
    ASSERT_TRUE(db->saveSupplierMapping("7701234567", "", "04600000000002", "2", 4.0));
    EXPECT_EQ(peer.rows("SELECT gtin,item_ref FROM supplier_item_map ORDER BY gtin;"),
              "04600000000001|1\n04600000000002|2\n04600000000003|1\n");
    EXPECT_DOUBLE_EQ(db->unitRatio("7701234567", "", "04600000000002"), 4.0);
}

TEST_F(ItemStore, SupplierMappingIsReplacedAndCounterpartyKept) {
    edo::PartyInfo supplier;
    supplier.inn = "7701234567";
    supplier.name = "ООО Поставщик";
    supplier.edoId = "2LT-1";
    db->upsertCounterparty(supplier);
    db->saveSupplierMapping("7701234567", "A-1", "", "5", 2.0);
    // The same supplier, article and empty GTIN as the line before, so the second save replaces
    // the first instead of adding a row.
    db->saveSupplierMapping("7701234567", "A-1", "", "6", 4.0);
    Peer peer(file);
    EXPECT_EQ(peer.rows("SELECT item_ref,unit_ratio FROM supplier_item_map;"), "6|4.0\n");
    EXPECT_DOUBLE_EQ(db->unitRatio("7701234567", "A-1", ""), 4.0);
    // Saving a mapping needs the counterparty's row but knows just its INN; it must not overwrite
    // the name and EDO id already stored.
    EXPECT_EQ(peer.rows("SELECT name,edo_id FROM counterparty;"), "ООО Поставщик|2LT-1\n");
    // Without an INN there is no supplier to attach the mapping to, and the save is refused.
    EXPECT_FALSE(db->saveSupplierMapping("", "A-1", "", "5", 1.0));
    // An unknown supplier gets a row of its own, with the INN standing in for the name.
    db->saveSupplierMapping("500100732259", "X", "", "5", 1.0);
    EXPECT_EQ(peer.text("SELECT name FROM counterparty WHERE inn='500100732259';"), "500100732259");
}

// A mapping saved again replaces its own row, whatever it holds of the
// article and the GTIN, a row stored with NULL in their place included,
// and leaves the supplier's other rows alone.
TEST_F(ItemStore, MappingSavedAgainReplacesOnlyItsRow) {
    struct Case {
        const char* what;
        const char* inn;
        std::string sku;
        std::string gtin;
        // Spliced into the INSERT as it is, because saveSupplierMapping cannot be asked to store a
        // NULL.
        const char* stored; // the earlier row's article and GTIN as SQL values
    };
    const std::vector<Case> cases = {
        {"article and GTIN", "7701000001", "A-1", "04601234567893", "'A-1','04601234567893'"},
        {"article only", "7701000002", "A-1", "", "'A-1',''"},
        {"GTIN only", "7701000003", "", "04601234567893", "'','04601234567893'"},
        {"article, GTIN stored as NULL", "7701000004", "A-1", "", "'A-1',NULL"},
        {"GTIN, article stored as NULL", "7701000005", "", "04601234567893", "NULL,'04601234567893'"},
    };
    Peer peer(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Creates the counterparty, and also a row that shares the GTIN but not the article. A
        // save that looked for its earlier row by GTIN alone would remove this one.
        ASSERT_TRUE(db->saveSupplierMapping(c.inn, "OTHER", c.gtin, "1", 1.0));
        ASSERT_TRUE(peer.exec(std::string("INSERT INTO supplier_item_map(counterparty_id,supplier_sku,gtin,"
                                          "item_ref,unit_ratio,created_at) SELECT id,") +
                              c.stored + ",'2',1.0,0 FROM counterparty WHERE inn='" + c.inn + "';"));
        // Must replace item 2, inserted just before, with item 3. Another INN in each case keeps
        // the rows of earlier cases out of the way.
        ASSERT_TRUE(db->saveSupplierMapping(c.inn, c.sku, c.gtin, "3", 5.0));
        EXPECT_EQ(peer.rows(std::string("SELECT m.supplier_sku,m.item_ref FROM supplier_item_map m JOIN "
                                        "counterparty c ON c.id=m.counterparty_id WHERE c.inn='") +
                            c.inn + "' ORDER BY m.item_ref;"),
                  "OTHER|1\n" + c.sku + "|3\n");
        // Where a GTIN is given, the OTHER row matches it too, with ratio 1. The saved row still
        // wins, because its article, "A-1" or empty, sorts before "OTHER".
        EXPECT_DOUBLE_EQ(db->unitRatio(c.inn, c.sku, c.gtin), 5.0);
    }
}

TEST_F(ItemStore, CounterpartiesAndCheckModes) {
    // A party with no details gets no row, and 0 takes the place of an id.
    EXPECT_EQ(db->upsertCounterparty({}), 0);
    edo::PartyInfo party;
    party.inn = "7701234567";
    party.kpp = "770101001";
    party.name = "Старое имя";
    party.address = "Москва";
    const int64_t id = db->upsertCounterparty(party);
    EXPECT_GT(id, 0);
    party.name = "Новое имя";
    party.edoId = "2LT-9";
    party.address = "Другой адрес";
    // The same INN and KPP lead to the same row. The name and the EDO id take the new values,
    // while the address stored first stays.
    EXPECT_EQ(db->upsertCounterparty(party), id);
    Peer peer(file);
    EXPECT_EQ(peer.rows("SELECT name,edo_id,address_gar FROM counterparty;"), "Новое имя|2LT-9|Москва\n");

    edo::PartyInfo stranger;
    stranger.inn = "500100732259";
    // The mode for a party with no row comes from the general setting, and is 1 as long as that is
    // not set.
    EXPECT_EQ(db->checkModeFor(stranger), 1);
    db->setSetting("default_check_mode", "full");
    EXPECT_EQ(db->checkModeFor(stranger), 2);
    // Choosing a mode for an unknown party creates its row, and from then on that row outweighs
    // the general setting, which is still "full".
    EXPECT_TRUE(db->setCheckMode(stranger, 0));
    EXPECT_EQ(db->checkModeFor(stranger), 0);
    EXPECT_EQ(peer.text("SELECT default_check_mode FROM counterparty WHERE inn='500100732259';"), "none");
    EXPECT_EQ(db->checkModeFor(party), 1); // its own remembered word: "sampling"
}

TEST_F(ItemStore, LocalItemCatalog) {
    edo::LocalItemCatalog catalog(db.get());
    EXPECT_TRUE(catalog.writable());
    EXPECT_EQ(catalog.title(), "Свой справочник");

    edo::OpStatus status;
    edo::CatalogItem item;
    item.ref = "77"; // ignored
    item.name = "Кроссовки";
    item.gtin = "04601234567893";
    const std::string ref = catalog.createItem(item, status);
    EXPECT_EQ(ref, "1");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(catalog.getItem(ref, status)->name, "Кроссовки");

    edo::ItemQuery query;
    query.gtin = "04601234567893";
    // A failure code left in place on purpose, here and before the later calls: a successful call
    // has to reset it, or the caller would see an old error.
    status.code = 24;
    EXPECT_EQ(catalog.findCandidates(query, status).size(), 1u);
    EXPECT_EQ(status.code, 0); // a status left from before is cleared

    // Now the ref does count, as it names the item to change, whereas createItem ignored the one
    // given to it.
    item.ref = ref;
    item.name = "Кеды";
    status.code = 24;
    catalog.updateItem(item, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(catalog.getItem(ref, status)->name, "Кеды");

    status.code = 24;
    catalog.saveMapping("7701234567", "RUN-42", "", ref, 2.0, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_DOUBLE_EQ(catalog.unitRatio("7701234567", "RUN-42", ""), 2.0);
    EXPECT_DOUBLE_EQ(catalog.unitRatio("7701234567", "OTHER", ""), 1.0);

    status.code = 24;
    // Finding no item is an ordinary answer and not a failure: nothing comes back and the code is
    // 0, for an empty ref as for a deleted item.
    EXPECT_FALSE(catalog.getItem("", status));
    EXPECT_EQ(status.code, 0);
    db->deleteItem(ref);
    EXPECT_FALSE(catalog.getItem(ref, status));
    EXPECT_EQ(status.code, 0);
}

TEST(LocalItemCatalogClosed, CreateItemReportsTheFailure) {
    edo::testing::TempFolder folder;
    // SQLite does not create folders, so the database cannot be opened. The object exists all the
    // same, and its methods have to cope with that.
    edo::LocalDatabase db((folder.path() / "missing" / "x.db").string());
    edo::LocalItemCatalog catalog(&db);
    edo::OpStatus status;
    edo::CatalogItem item;
    item.name = "Кроссовки";
    EXPECT_EQ(catalog.createItem(item, status), "");
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Позиция не создана.");
    EXPECT_EQ(status.detail, db.lastError());
    // Also clears the 24 left by createItem: a lookup on the closed database gives an empty list,
    // not an error.
    EXPECT_TRUE(catalog.findCandidates({}, status).empty());
    EXPECT_EQ(status.code, 0);
    EXPECT_DOUBLE_EQ(catalog.unitRatio("1", "2", "3"), 1.0);
}

} // namespace
