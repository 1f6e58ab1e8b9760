#pragma once
// The document status words, stored in the document database and shown
// everywhere; incoming unformalized files use the first, "signed" and
// "rejected" of them as well.
namespace edo {

inline constexpr char kStatusReceived[] = "received";
inline constexpr char kStatusToAccept[] = "to_accept";
inline constexpr char kStatusDiscrepancy[] = "discrepancy";
inline constexpr char kStatusSigned[] = "signed";
inline constexpr char kStatusRejected[] = "rejected";
inline constexpr char kStatusCompleted[] = "completed";
inline constexpr char kStatusCancelled[] = "cancelled";

} // namespace edo
