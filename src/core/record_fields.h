#pragma once
// Each store record described once: a row per member (its key, the member, its
// kind, whether a file must give it). The stores' reader and writer and the
// pages' writer all walk these rows, so a new member is one new row.
//
// The store files keep the rows' order, pretty-printed; the pages get compact
// objects with the keys in ascending byte order, and may leave out a row, give
// a row's key another value, or add members of their own (PageMember).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/records.h"

namespace sorvel {

enum class FieldKind : std::uint8_t { string, boolean, count, string_list };

template <class Record> struct Field {
    std::string_view key;
    FieldKind kind;
    bool required;
    // The member of this row's kind; the others stay null.
    std::string Record::*text = nullptr;
    bool Record::*flag = nullptr;
    std::uint64_t Record::*number = nullptr;
    std::vector<std::string> Record::*list = nullptr;
    // A further check of a value just read; false refuses the record.
    bool (*accepts)(Record const&) = nullptr;
};

inline constexpr bool REQUIRED = true;
inline constexpr bool OPTIONAL = false;

template <class Record>
constexpr Field<Record> string_field(std::string_view key, std::string Record::*member, bool required,
                                     bool (*accepts)(Record const&) = nullptr)
{
    return {key, FieldKind::string, required, member, nullptr, nullptr, nullptr, accepts};
}

template <class Record> constexpr Field<Record> bool_field(std::string_view key, bool Record::*member, bool required)
{
    return {key, FieldKind::boolean, required, nullptr, member, nullptr, nullptr, nullptr};
}

template <class Record>
constexpr Field<Record> count_field(std::string_view key, std::uint64_t Record::*member, bool required)
{
    return {key, FieldKind::count, required, nullptr, nullptr, member, nullptr, nullptr};
}

template <class Record>
constexpr Field<Record> string_list_field(std::string_view key, std::vector<std::string> Record::*member, bool required)
{
    return {key, FieldKind::string_list, required, nullptr, nullptr, nullptr, member, nullptr};
}

// A state the list knows; anything else refuses the file.
inline bool known_download_state(DownloadRecord const& d)
{
    return d.state == "running" || d.state == "done" || d.state == "failed" || d.state == "cancelled";
}

inline constexpr std::array SETTINGS_FIELDS{
    bool_field("restore_session", &Settings::restore_session, OPTIONAL),
    string_field("home", &Settings::home, OPTIONAL),
    bool_field("show_bookmarks_bar", &Settings::show_bookmarks_bar, OPTIONAL),
    string_field("tracking", &Settings::tracking, OPTIONAL),
};

inline constexpr std::array SESSION_FIELDS{
    string_list_field("tabs", &Session::tabs, REQUIRED),
    count_field("active", &Session::active, REQUIRED),
};

inline constexpr std::array HISTORY_FIELDS{
    string_field("url", &HistoryEntry::url, REQUIRED),
    string_field("title", &HistoryEntry::title, REQUIRED),
    count_field("ts", &HistoryEntry::ts, REQUIRED),
};

inline constexpr std::array BOOKMARK_FIELDS{
    string_field("title", &Bookmark::title, REQUIRED),
    string_field("url", &Bookmark::url, REQUIRED),
    string_field("folder", &Bookmark::folder, OPTIONAL),
};

inline constexpr std::array DOWNLOAD_FIELDS{
    string_field("url", &DownloadRecord::url, REQUIRED),
    string_field("path", &DownloadRecord::path, REQUIRED),
    string_field("name", &DownloadRecord::name, REQUIRED),
    string_field("state", &DownloadRecord::state, REQUIRED, known_download_state),
    count_field("received", &DownloadRecord::received, OPTIONAL),
    count_field("total", &DownloadRecord::total, OPTIONAL),
    string_field("error", &DownloadRecord::error, OPTIONAL),
    count_field("ts", &DownloadRecord::ts, REQUIRED),
};

// ---------------------------------------------------------------------------
// Writing

// One row's value as JSON text; a list is written compact.
template <class Record> void append_field_value(std::string& out, Record const& record, Field<Record> const& field)
{
    switch (field.kind) {
    case FieldKind::string: append_json_string(out, record.*field.text); break;
    case FieldKind::boolean: out.append(record.*field.flag ? "true" : "false"); break;
    case FieldKind::count: append_json_unsigned(out, record.*field.number); break;
    case FieldKind::string_list: {
        out.push_back('[');
        bool first = true;
        for (auto const& item : record.*field.list) {
            if (!first)
                out.push_back(',');
            first = false;
            append_json_string(out, item);
        }
        out.push_back(']');
        break;
    }
    }
}

// The record as the store files hold it: one member a line, in the rows'
// order, indented two spaces a level. `Level` is 1 for a file's own object and
// 2 for an object in a file's list.
template <auto const& Fields, std::size_t Level, class Record>
void append_store_record(std::string& out, Record const& record)
{
    constexpr std::size_t N = Fields.size();
    std::string_view const inner = std::string_view("        ").substr(0, 2 * Level);
    // Each row's line up to its value, made once: the files are written often.
    static std::array<std::string, N> const lead = [] {
        std::array<std::string, N> lines;
        for (std::size_t i = 0; i < N; ++i)
            lines[i] = (i ? ",\n" : "\n") + std::string(2 * Level, ' ') + '"' + std::string(Fields[i].key) + "\": ";
        return lines;
    }();
    out.push_back('{');
    for (std::size_t i = 0; i < N; ++i) {
        auto const& field = Fields[i];
        out.append(lead[i]);
        if (field.kind != FieldKind::string_list) {
            append_field_value(out, record, field);
            continue;
        }
        auto const& items = record.*field.list;
        if (items.empty()) {
            out.append("[]");
            continue;
        }
        out.push_back('[');
        for (std::size_t k = 0; k < items.size(); ++k) {
            out.append(k ? ",\n" : "\n");
            out.append(inner);
            out.append("  ");
            append_json_string(out, items[k]);
        }
        out.push_back('\n');
        out.append(inner);
        out.push_back(']');
    }
    out.push_back('\n');
    out.append(2 * (Level - 1), ' ');
    out.push_back('}');
}

// About the bytes append_store_record writes for `record` in a list, so that a
// long list is written without growing its text again and again.
template <class Record, std::size_t N>
std::size_t store_record_size(Record const& record, std::array<Field<Record>, N> const& fields)
{
    std::size_t size = 8;
    for (auto const& field : fields) {
        size += field.key.size() + 12;
        if (field.kind == FieldKind::string)
            size += (record.*field.text).size();
        else if (field.kind == FieldKind::count)
            size += 8;
    }
    return size;
}

// A store file that is a list of records: "[]" when empty.
template <auto const& Fields, class Record> std::string store_record_list(std::vector<Record> const& records)
{
    if (records.empty())
        return "[]";
    std::string out;
    std::size_t size = 4;
    for (auto const& record : records)
        size += store_record_size(record, Fields);
    out.reserve(size);
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.append(i ? ",\n  " : "\n  ");
        append_store_record<Fields, 2>(out, records[i]);
    }
    out.append("\n]");
    return out;
}

// A member a page has of its own, or a row it shows otherwise. `Shown` is what
// the page writes from: the record itself, or the model's object around it.
template <class Shown> struct PageMember {
    std::string_view key;
    // Null: the row of this key is left out of the page.
    void (*write)(std::string& out, Shown const& shown);
};

// The rows that go to a page and the page's own members, merged in key order:
// index < N is a row, N + k the page's member k. Worked out once per page.
template <class Record, std::size_t N, class Shown, std::size_t M>
constexpr auto page_order(std::array<Field<Record>, N> const& fields, std::array<PageMember<Shown>, M> const& own)
{
    std::array<std::size_t, N + M> order{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < N; ++i) {
        bool replaced = false;
        for (auto const& member : own)
            replaced = replaced || member.key == fields[i].key;
        if (!replaced)
            order[count++] = i;
    }
    for (std::size_t k = 0; k < M; ++k)
        if (own[k].write)
            order[count++] = N + k;
    auto key = [&](std::size_t i) { return i < N ? fields[i].key : own[i - N].key; };
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
              [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    struct Order {
        std::array<std::size_t, N + M> index;
        std::size_t count;
    };
    return Order{order, count};
}

// The record as a page reads it: compact, keys ascending. `Fields` and `Own`
// are the record's rows and the page's members, both constexpr arrays.
template <auto const& Fields, auto const& Own, class Shown, class Record>
void append_page_record(std::string& out, Shown const& shown, Record const& record)
{
    static constexpr auto order = page_order(Fields, Own);
    constexpr std::size_t N = Fields.size();
    out.push_back('{');
    for (std::size_t n = 0; n < order.count; ++n) {
        auto const i = order.index[n];
        if (n)
            out.push_back(',');
        out.push_back('"');
        out.append(i < N ? Fields[i].key : Own[i - N].key);
        out.append("\":");
        if (i < N)
            append_field_value(out, record, Fields[i]);
        else
            Own[i - N].write(out, shown);
    }
    out.push_back('}');
}

// A page that shows the record as it is.
template <class Record> inline constexpr std::array<PageMember<Record>, 0> AS_STORED{};

}  // namespace sorvel
