// The True API operations: the codes report of the dispenser, the warehouse
// balance, the participant with its product groups and product cards; the
// product-group table and the URL encoding of ids.
#include <map>
#include <utility>

#include "edo/net/http_client.h"
#include "services/chz/chz_client.h"

namespace brevanta::services::chz {

namespace {

// Turns the callers' questions into True API calls and the JSON replies into plain structures or
// values. The operations take the base address and INN from the current configuration, build a URL
// or a JSON body and go through requestJson(), or authorizedRequest() for a file, so login and
// retries happen below them. A report takes several calls in order: createCisReport() gives a task
// id, taskStatus() and findResult() follow it, and downloadResultFile() fetches the result.
// Nothing is kept between calls, so the caller carries the ids along.
constexpr int kAttempts = 4;
constexpr int kBalancePageSize = 1000;
constexpr int kBalancePageLimit = 10000;
constexpr size_t kProductInfoChunk = 1000;

// The API wants the numeric id as text: "milk" becomes "8". An unknown code becomes "0".
std::string groupIdText(const std::string& pg) {
    return std::to_string(ChzClient::productGroupId(pg));
}

// Stricter than the login, which accepts an empty INN: the operations that call this put the INN
// into the request itself.
void requireInn(const std::string& inn) {
    if (inn.empty())
        throw ChzError("Не указан ИНН организации.");
    if (!isValidInn(inn))
        throw ChzError("ИНН организации «" + inn + "» неверный: нужно 10 или 12 цифр.");
}

} // namespace

const std::vector<ChzProductGroup>& ChzClient::productGroups() {
    // Built once on the first call, so the returned reference stays good while the program runs.
    // The ids have gaps, for example 6 is followed by 8, so a row's position must not be used as
    // its id.
    static const std::vector<ChzProductGroup> groups = {
        {"lp", 1, "Лёгкая промышленность"},
        {"shoes", 2, "Обувные товары"},
        {"tobacco", 3, "Табачная продукция"},
        {"perfumery", 4, "Духи и туалетная вода"},
        {"tires", 5, "Шины и покрышки"},
        {"electronics", 6, "Фотокамеры и лампы-вспышки"},
        {"milk", 8, "Молочная продукция"},
        {"bicycle", 9, "Велосипеды"},
        {"wheelchairs", 10, "Медицинские изделия"},
        {"alcohol", 11, "Алкоголь"},
        {"otp", 12, "Альтернативная табачная продукция"},
        {"water", 13, "Упакованная вода"},
        {"furs", 14, "Товары из натурального меха"},
        {"beer", 15, "Пиво и слабоалкогольные напитки"},
        {"ncp", 16, "Никотиносодержащая продукция"},
        {"bio", 17, "БАД и спецпитание"},
        {"antiseptic", 19, "Антисептики"},
        {"petfood", 20, "Корма для животных"},
        {"seafood", 21, "Морепродукты"},
        {"nabeer", 22, "Безалкогольное пиво"},
        {"softdrinks", 23, "Соки и безалкогольные напитки"},
        {"meat", 25, "Мясные изделия"},
        {"vetpharma", 26, "Ветеринарные препараты"},
        {"toys", 27, "Игры и игрушки"},
        {"radio", 28, "Радиоэлектроника"},
        {"titan", 31, "Титановая металлопродукция"},
        {"conserve", 32, "Консервы"},
        {"vegetableoil", 33, "Растительные масла"},
        {"opticfiber", 34, "Оптоволокно"},
        {"chemistry", 35, "Косметика и бытовая химия"},
        {"books", 36, "Печатная продукция"},
        {"grocery", 37, "Бакалея"},
        {"pharmaraw", 38, "Фармсырьё"},
        {"construction", 39, "Строительные материалы"},
        {"fire", 40, "Пожарная безопасность"},
        {"heater", 41, "Отопительные приборы"},
        {"cableraw", 42, "Кабельно-проводниковая продукция"},
        {"autofluids", 43, "Моторные масла"},
        {"polymer", 44, "Полимерные трубы"},
        {"sweets", 45, "Сладости и кондитерские изделия"},
        {"carparts", 48, "Автозапчасти"},
        {"furslp", 49, "Натуральный мех"},
        {"nicotindev", 50, "Электронные системы доставки никотина"},
        {"gadgets", 51, "Ноутбуки и смартфоны"},
        {"frozen", 52, "Полуфабрикаты и заморозка"},
        {"fertilizers", 53, "Удобрения"},
        {"homeware", 54, "Товары для дома и интерьера"},
        {"pyrotechnics", 59, "Пиротехника"},
    };
    return groups;
}

int ChzClient::productGroupId(const std::string& code) {
    for (const ChzProductGroup& group : productGroups()) {
        if (group.code == code)
            return group.id;
    }
    // Zero is free to mean "unknown" because no row uses it; createCisReport() relies on that.
    return 0;
}

std::string ChzClient::urlEncode(const std::string& text) {
    return edo::net::encodePathSegment(text);
}

std::string ChzClient::createCisReport(const std::string& pg) {
    const Config config = configSnapshot();
    requireInn(config.inn);
    const int id = productGroupId(pg);
    // Refused here, before a task for group 0 could be ordered.
    if (id == 0)
        throw ChzError("Неизвестная товарная группа: " + pg);
    edo::JsonValue params = edo::JsonValue::object();
    params.set("participantInn", config.inn);
    edo::JsonValue packages = edo::JsonValue::array();
    for (const std::string& type : config.packageTypes)
        packages.push(type);
    // An empty list in the settings would leave the report without a package type, so the default
    // of Config is put in again.
    if (config.packageTypes.empty())
        packages.push("UNIT");
    params.set("packageType", std::move(packages));
    params.set("status", "INTRODUCED");
    edo::JsonValue body = edo::JsonValue::object();
    body.set("format", "CSV");
    body.set("name", "FILTERED_CIS_REPORT");
    body.set("periodicity", "SINGLE");
    body.set("productGroupCode", std::to_string(id));
    // The parameters go in as a string that itself holds JSON, not as a nested object, hence the
    // dump() before the outer one.
    body.set("params", params.dump());
    const edo::JsonValue reply = requestJson("POST", baseUrl() + "/dispenser/tasks", body.dump(), kAttempts);
    const std::string task = reply.get("id").asString();
    // A successful status without an id is still a failure, since the later calls cannot find the
    // task without it.
    if (task.empty())
        throw ChzError("Задание на выгрузку не создано: " + maskForLog(reply.dump()));
    return task;
}

edo::JsonValue ChzClient::taskStatus(const std::string& task, const std::string& pg) {
    return requestJson("GET", baseUrl() + "/dispenser/tasks/" + urlEncode(task) + "?pg=" + groupIdText(pg),
                       "", kAttempts);
}

edo::JsonValue ChzClient::findResult(const std::string& task, const std::string& pg) {
    const edo::JsonValue reply =
        requestJson("GET",
                    baseUrl() + "/dispenser/results?page=0&size=10&pg=" + groupIdText(pg) +
                        "&task_ids=" + urlEncode(task),
                    "", kAttempts);
    for (const edo::JsonValue& entry : reply.get("list").items()) {
        const std::string taskId = entry.get("taskId").asString();
        // An entry that names no task is accepted, because the query already asked for this task
        // alone; one that names another task is skipped.
        if (taskId.empty() || taskId == task)
            return entry;
    }
    // An empty value means that the reply listed no result for the task; it is not thrown as an
    // error.
    return {};
}

std::string ChzClient::downloadResultFile(const std::string& result, const std::string& pg) {
    // Uses authorizedRequest() because the file is returned byte for byte and need not be JSON.
    return authorizedRequest(
        "GET", baseUrl() + "/dispenser/results/" + urlEncode(result) + "/file?pg=" + groupIdText(pg), "",
        kAttempts);
}

std::vector<ChzBalanceItem> ChzClient::warehouseBalance() {
    // Keyed by GTIN and part number, so an item that comes again on a later page replaces the
    // earlier one instead of being listed twice. The key order also makes the result sorted.
    std::map<std::pair<std::string, std::string>, ChzBalanceItem> collected;
    const std::string url = baseUrl() + "/warehouse/balance";
    int page = 0;
    // The limit ends the loop even if the server keeps sending full pages with new items.
    while (page < kBalancePageLimit) {
        edo::JsonValue pagination = edo::JsonValue::object();
        pagination.set("page", page);
        pagination.set("perPage", kBalancePageSize);
        edo::JsonValue body = edo::JsonValue::object();
        body.set("pagination", std::move(pagination));
        edo::JsonValue reply;
        try {
            reply = requestJson("POST", url, body.dump(), kAttempts);
        } catch (const ChzError& error) {
            // A 400 on the first page: this system counts pages from 1.
            if (error.code == 400 && page == 0) {
                page = 1;
                continue;
            }
            throw;
        }
        const std::vector<edo::JsonValue>& entries = reply.get("balances").items();
        int fresh = 0;
        for (const edo::JsonValue& entry : entries) {
            ChzBalanceItem item;
            item.gtin = entry.get("gtin").asString();
            item.partNumber = entry.get("partNumber").asString();
            item.quantity = entry.get("quantity").asNumber(0);
            item.saldo = entry.get("saldo").asNumber(0);
            item.actualInput = entry.get("actualInput").asNumber(0);
            item.actualOutput = entry.get("actualOutput").asNumber(0);
            auto key = std::make_pair(item.gtin, item.partNumber);
            // insert_or_assign reports true only for a new key, so fresh counts the items not seen
            // on earlier pages.
            if (collected.insert_or_assign(std::move(key), std::move(item)).second)
                ++fresh;
        }
        // A page that is not full is the last one: 2500 items come as 1000, 1000 and 500. With
        // exactly 2000, an empty third page ends the loop.
        if (entries.size() < size_t(kBalancePageSize))
            break;
        // Stops when a server repeats a page for numbers beyond the end. Page 1 is exempt, because
        // a server that answers page 0 and page 1 alike would otherwise end the list after its
        // first 1000 items.
        if (fresh == 0 && page > 1)
            break;
        ++page;
    }
    std::vector<ChzBalanceItem> items;
    items.reserve(collected.size());
    for (auto& [key, item] : collected)
        items.push_back(std::move(item));
    return items;
}

ChzParticipant ChzClient::participant(const std::string& inn) {
    // Once checked, the INN is digits only and can go into the path without encoding.
    requireInn(inn);
    ChzParticipant result;
    try {
        const edo::JsonValue reply = requestJson("GET", baseUrl() + "/participants/" + inn, "", kAttempts);
        result.found = true;
        result.status = reply.get("status").asString();
        for (const edo::JsonValue& group : reply.get("productGroups").items()) {
            std::string code = group.asString();
            if (!code.empty())
                result.productGroups.push_back(std::move(code));
        }
    } catch (const ChzError& error) {
        // Only 404 is an answer here, namely that the participant is unknown; it comes back as
        // found = false with a text. Other failures are thrown, so that a lost connection is not
        // taken for an unknown INN.
        if (error.code != 404)
            throw;
        result.found = false;
        std::string parseError;
        const edo::JsonValue body = edo::parseJson(error.body, &parseError);
        // The server's own message is used if the body is JSON and has one. It is masked here
        // because the raw body carried by ChzError is not.
        if (parseError.empty())
            result.error = edo::net::maskSecrets(body.get("error_message").asString());
        if (result.error.empty())
            result.error = "ГИС МТ не знает участника с ИНН " + inn;
    }
    return result;
}

edo::JsonValue ChzClient::productInfo(const std::vector<std::string>& gtins) {
    std::string base = baseUrl();
    if (const size_t at = base.find("/api/v3/"); at != std::string::npos)
        base.replace(at, 8, "/api/v4/");
    edo::JsonValue results = edo::JsonValue::array();
    // Sends at most 1000 codes per request: 2500 codes make requests of 1000, 1000 and 500. An
    // empty list makes no request and returns an empty array. If one request fails, the error ends
    // the call and the cards gathered so far are not returned.
    for (size_t from = 0; from < gtins.size(); from += kProductInfoChunk) {
        edo::JsonValue list = edo::JsonValue::array();
        for (size_t i = from; i < gtins.size() && i < from + kProductInfoChunk; ++i)
            list.push(gtins[i]);
        edo::JsonValue body = edo::JsonValue::object();
        body.set("gtins", std::move(list));
        const edo::JsonValue reply = requestJson("POST", base + "/product/info", body.dump(), kAttempts);
        for (const edo::JsonValue& entry : reply.get("results").items())
            results.push(entry);
    }
    return results;
}

} // namespace brevanta::services::chz
