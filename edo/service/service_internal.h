#pragma once
// What the sources of the EDO service share among themselves and nobody
// else needs: common texts and the report of records that a completed
// action could not write.
#include <string>
#include <vector>

namespace edo {

class EdoService;
class LocalDatabase;
struct OpStatus;
struct UpdDocument;

inline constexpr char kNoOperatorText[] = "Оператор, через которого пришёл документ, не настроен.";
inline constexpr char kReadOnlyDocumentText[] =
    "По документу уже дан ответ — он открыт только для просмотра.";
inline constexpr char kNoSignerText[] =
    "Ни одной подписи не задано: выберите сертификат в настройках, раздел «Подписи».";

// The beginning and the advice of a report about an answer that is out
// although the program could not record all of it.
inline constexpr char kSentToOperatorText[] = "Отправлено оператору";
inline constexpr char kDoNotResendText[] =
    "Не отправляйте повторно — сверьте состояние документа у оператора.";

// The document an answer goes to, as the PIN prompt names it:
// "УПД № УТ-125 от 13.12.2025, ООО «Ромашка»."
std::string documentForPrompt(const UpdDocument& document);

// An answer is sent only when its records are stored: nothing leaves the
// program that it has no record of. Code 24 naming what was not stored when
// `written` is false.
bool storedBeforeSending(bool written, const LocalDatabase& database, const std::string& what,
                         OpStatus& status);

// Collects what a completed action could not write into the database.
void noteUnrecorded(bool written, const std::string& what, std::vector<std::string>& missed);
// One notice naming all of it, after what was done: "<done>, но в базу
// программы не записано: <list>." and the advice; nothing when all was written.
// The detail is the database's last error unless one is given (a write over
// another connection).
void reportUnrecorded(EdoService& service, const std::string& prefix, const std::string& done,
                      const std::vector<std::string>& missed, const std::string& advice,
                      const std::string& detail = {});

} // namespace edo
