#pragma once
// Turns an operator account into a live operator connection or a registrar,
// and lists the operator kinds the program offers with their texts and
// connection defaults.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edo/contract/edo_operator.h"
#include "edo/contract/edo_registrar.h"
#include "edo/core/records.h"

namespace edo {

struct OperatorCatalogEntry {
    std::string id;
    std::string title;
    std::string description;
    bool needsApi = false;
    std::string defaultHost;
    std::string basePath;
};

// The kinds in display order; the first is the default kind of a new account.
const std::vector<OperatorCatalogEntry>& operatorCatalog();
// The entry with exactly that id, else the fallback entry of the folder exchange.
const OperatorCatalogEntry& findOperatorKind(const std::string& id);

// Network operators keep a pointer to account.settings: pass the account
// copy that lives as long as the operator. Never empty.
std::shared_ptr<IEdoOperator> makeOperator(OperatorAccount& account);
// The registrar of "platforma-edo" and "astral-edo" accounts; empty for every
// other kind. It works on a shared copy of the account's settings, never on
// the account itself.
std::shared_ptr<IEdoRegistrar> makeRegistrar(OperatorAccount& account);
// The same over settings that the caller shares with the registrar and keeps
// current (a registrar kept between calls reads the account's settings of
// the moment); the test maker of setRegistrarMaker is asked first.
std::shared_ptr<IEdoRegistrar> makeRegistrar(OperatorAccount& account,
                                             std::shared_ptr<OperatorSettings> settings);
// The registrar of an account kind over settings that it shares with the
// caller: the caller keeps them and reads back what a registration writes
// (the box id and the subscriber's name). Empty for other kinds and for
// empty settings. The test maker of setRegistrarMaker is not asked.
std::shared_ptr<IEdoRegistrar> makeRegistrar(const std::string& kind,
                                             std::shared_ptr<OperatorSettings> settings);

// Test seam: when set, makeOperator asks this maker first; an empty result
// falls back to the built-in choice. An empty function removes it.
using OperatorMaker = std::function<std::shared_ptr<IEdoOperator>(OperatorAccount& account)>;
void setOperatorMaker(OperatorMaker maker);
// The same for makeRegistrar.
using RegistrarMaker = std::function<std::shared_ptr<IEdoRegistrar>(OperatorAccount& account)>;
void setRegistrarMaker(RegistrarMaker maker);

} // namespace edo
