#pragma once
// Reader of seller titles (formats 5.01 and 5.03) into edo::UpdDocument, and
// the small XML lookups shared with the title writers.
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/core/upd_document.h"

namespace edo {

// The parser's options for a seller title: an element's first text is kept in
// the element itself rather than in a node of its own (text() reads the same,
// and the codes of a large title make half as many nodes).
inline constexpr unsigned int kUpdParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

// Resets both outputs, fills the document and returns true; on failure sets
// the status (15 bad input, 16 unsupported document) and returns false, the
// document keeping what was read before the failure.
bool parseUpd(const std::vector<uint8_t>& bytes, UpdDocument& doc, OpStatus& status);
// The same, the bytes moved into the document's rawXml rather than copied:
// a large title is not held twice.
bool parseUpd(std::vector<uint8_t>&& bytes, UpdDocument& doc, OpStatus& status);

// Reads one goods line (СведТов or another line element); position is the
// line's 1-based place: its lineNo, and its sellerLineNo when НомСтр holds
// no number.
UpdLine readUpdLine(pugi::xml_node line, int position);

// Adds the line's marking codes, raw codes and packages and sets noCodes.
void readMarkingBlock(pugi::xml_node line, UpdLine& out);

// Requisites of a party element (СвПрод, СвПокуп, ГрузОт, ГрузПолуч); all
// empty for a null element.
PartyInfo readParty(pugi::xml_node party);

// 0 УПД, 1 corrected, 2 correction document, 3 other.
int documentKind(pugi::xml_node root, pugi::xml_node document);

// XML lookups, each safe on a null node.
// The direct child of that name, else the first match found depth-first in
// document order below the children; null when none. Iterative, so hostile
// nesting cannot exhaust the stack.
pugi::xml_node findElement(pugi::xml_node node, const char* name);
// The attribute's value, "" when the node or the attribute is missing.
std::string xmlAttrOf(pugi::xml_node node, const char* name);
// findElement(node, childName): its attribute attrName when given and
// non-empty, else its text; "" when there is no such element.
std::string descendantValue(pugi::xml_node node, const char* childName, const char* attrName = nullptr);
// Appends ", " (when line is not empty), prefix and value; nothing for an
// empty value.
void appendAddressPart(std::string& line, const std::string& prefix, const std::string& value);

} // namespace edo
