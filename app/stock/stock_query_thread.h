#pragma once
// The stock screen's reads on a query thread of their own, over a read-only
// connection of their own to "chz.db" (see QueryThread).
#include <string>

#include "app/query_thread.h"
#include "services/chz/chz_store.h"

class StockQueryThread : public QueryThread<brevanta::services::chz::ChzStockReader> {
public:
    using Reader = brevanta::services::chz::ChzStockReader;

    // The kinds of question; a newer one replaces an older one of its kind.
    enum Kind { Rows, Codes, StockView, LoadsView };

    explicit StockQueryThread(const std::string& path)
        : QueryThread([path] { return std::make_unique<Reader>(path); }) {}
};
