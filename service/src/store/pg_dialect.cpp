/*
 * Rewrites SQLite-flavoured SQL for PostgreSQL by walking a token list rather than searching the
 * text, so quoted strings, quoted identifiers, $$ bodies and comments pass through untouched. Both
 * rewriters concatenate the token texts, so anything they do not rewrite is copied byte for byte.
 * numberPlaceholders turns each '?' into $1, $2 and so on in order. translateSchema maps column
 * types, turns "id INTEGER PRIMARY KEY" into an identity key, adds a rowid identity column to
 * tables without one, and throws on SQLite-only keywords. The last two functions return fixed
 * PostgreSQL scripts: one defines strftime and unixepoch, the other moves identity sequences past
 * existing ids.
 */
#include "store/pg_dialect.h"

#include <cctype>
#include <stdexcept>
#include <vector>

namespace qvo::store::pg {

namespace {

// Comments are tokenized as space, so nextSolid and spells skip comments as well as white space.
enum class TokenKind { word, quoted, space, other };

struct Token {
    TokenKind kind;
    std::string_view text;
};

// Splits SQL into words, quoted runs ('…', "…", $$…$$), white space with comments, and single
// characters — enough to rewrite keywords without touching string contents.
std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> tokens;
    size_t i = 0;
    const size_t n = sql.size();
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < n) {
        size_t start = i;
        char c = sql[i];
        if (c == '\'' || c == '"') {
            ++i;
            while (i < n) {
                if (sql[i] == c) {
                    // A doubled quote character escapes itself, so 'it''s' is a single token; an
                    // unterminated quote runs to the end of the input.
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            tokens.push_back({TokenKind::quoted, sql.substr(start, i - start)});
        } else if (c == '$' && i + 1 < n && sql[i + 1] == '$') {
            size_t end = sql.find("$$", i + 2);
            // Only the untagged $$ form starts a quoted run; when there is no closing $$, the
            // token takes the rest of the input.
            i = end == std::string_view::npos ? n : end + 2;
            tokens.push_back({TokenKind::quoted, sql.substr(start, i - start)});
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // The comment stops before the newline, which then becomes its own space token.
            while (i < n && sql[i] != '\n')
                ++i;
            tokens.push_back({TokenKind::space, sql.substr(start, i - start)});
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            tokens.push_back({TokenKind::space, sql.substr(start, i - start)});
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            while (i < n && std::isspace(static_cast<unsigned char>(sql[i])))
                ++i;
            tokens.push_back({TokenKind::space, sql.substr(start, i - start)});
        } else if (isWord(c)) {
            // Digits count as word characters, so "t1" and "42" are words, and 1.5 splits into a
            // word, '.' and another word.
            while (i < n && isWord(sql[i]))
                ++i;
            tokens.push_back({TokenKind::word, sql.substr(start, i - start)});
        } else {
            ++i;
            // Every other character is a one-character token, so a '?' always stands alone and
            // "<=" becomes two tokens that are copied back unchanged.
            tokens.push_back({TokenKind::other, sql.substr(start, 1)});
        }
    }
    return tokens;
}

// Only the token side is upper-cased, so word must be given in upper case; "integer" then matches
// "INTEGER", but a quoted "INTEGER" never matches because it is not a word token.
bool is(const Token& t, std::string_view word) {
    if (t.kind != TokenKind::word || t.text.size() != word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i])
            return false;
    return true;
}

// The index of the next token that is not space, from i on.
size_t nextSolid(const std::vector<Token>& tokens, size_t i) {
    while (i < tokens.size() && tokens[i].kind == TokenKind::space)
        ++i;
    return i;
}

// Whether tokens from i spell the given words (separated by space).
bool spells(const std::vector<Token>& tokens, size_t i, std::initializer_list<std::string_view> words,
            size_t& end) {
    // Words may be separated by spaces or comments; on success end is the index just past the last
    // matched word, and on failure end is left unchanged.
    for (auto word : words) {
        i = nextSolid(tokens, i);
        if (i >= tokens.size() || !is(tokens[i], word))
            return false;
        ++i;
    }
    end = i;
    return true;
}

} // namespace

std::string numberPlaceholders(std::string_view sql, int& count) {
    count = 0;
    std::string out;
    out.reserve(sql.size() + 16);
    for (const auto& token : tokenize(sql)) {
        // A '?' inside a quoted token is not a separate token and stays as it is: "a = ? AND b =
        // '?'" becomes "a = $1 AND b = '?'" with count 1.
        if (token.kind == TokenKind::other && token.text == "?")
            out += "$" + std::to_string(++count);
        else
            out += token.text;
    }
    return out;
}

std::string translateSchema(std::string_view sql) {
    auto tokens = tokenize(sql);
    std::string out;
    out.reserve(sql.size() + 64);
    // The open CREATE TABLE: paren depth inside its column list, and whether it has an integer id.
    int tableDepth = 0;
    bool inTable = false;
    bool tableHasId = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        size_t end = 0;
        // CREATE INDEX and similar statements do not match; depth starts at 0, so the column
        // list's opening parenthesis raises it to 1, and nested parentheses such as DEFAULT
        // (strftime(...)) go deeper and come back.
        if (!inTable && is(t, "CREATE") && spells(tokens, i + 1, {"TABLE"}, end)) {
            inTable = true;
            tableHasId = false;
            tableDepth = 0;
        }
        if (inTable && t.kind == TokenKind::other && t.text == "(") {
            ++tableDepth;
        } else if (inTable && t.kind == TokenKind::other && t.text == ")") {
            // The extra column is appended before the closing parenthesis itself is copied at the
            // bottom of the loop, so "CREATE TABLE t (a TEXT)" becomes "CREATE TABLE t (a TEXT,\n
            // rowid BIGINT GENERATED ALWAYS AS IDENTITY)".
            if (--tableDepth == 0) {
                if (!tableHasId)
                    out += ",\n    rowid BIGINT GENERATED ALWAYS AS IDENTITY";
                inTable = false;
            }
        }
        // The column keeps its own spelling, and the tokens through KEY, plus an optional
        // AUTOINCREMENT, are replaced: "id INTEGER PRIMARY KEY AUTOINCREMENT" becomes "id BIGINT
        // GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY". BY DEFAULT still accepts explicit ids,
        // and i = end - 1 lets the loop's ++i land on the first token after them.
        if (is(t, "ID") && spells(tokens, i + 1, {"INTEGER", "PRIMARY", "KEY"}, end)) {
            size_t after = 0;
            if (spells(tokens, end, {"AUTOINCREMENT"}, after))
                end = after;
            out += std::string(t.text) + " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
            tableHasId = true;
            i = end - 1;
            continue;
        }
        // The type words are mapped wherever they appear, also outside CREATE TABLE, for example
        // in a CAST.
        if (is(t, "INTEGER"))
            out += "BIGINT";
        else if (is(t, "REAL"))
            out += "DOUBLE PRECISION";
        else if (is(t, "BLOB"))
            out += "BYTEA";
        else if (is(t, "AUTOINCREMENT") || is(t, "PRAGMA") || is(t, "STRICT") ||
                 (is(t, "WITHOUT") && spells(tokens, i + 1, {"ROWID"}, end)) ||
                 (is(t, "INSERT") && spells(tokens, i + 1, {"OR"}, end)))
            throw std::runtime_error("migration uses a SQLite-only spelling: " + std::string(t.text));
        else
            out += t.text;
    }
    return out;
}

std::string_view compatibilityFunctions() {
    // CREATE OR REPLACE lets this script run on every start. qvo_time accepts 'now' or a date with
    // an optional time, gives NULL for other text, and adds the modifier cast to an interval.
    // strftime supports only the listed formats and raises an error for any other format, and
    // unixepoch floors the epoch seconds.
    return R"SQL(
CREATE OR REPLACE FUNCTION qvo_time(at text, modifier text DEFAULT NULL) RETURNS timestamp
LANGUAGE sql STABLE AS $$
  SELECT CASE
    WHEN at = 'now' THEN statement_timestamp() AT TIME ZONE 'UTC'
    WHEN at ~ '^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$' THEN CAST(at AS timestamp)
    ELSE NULL END + COALESCE(CAST(modifier AS interval), interval '0')
$$;

CREATE OR REPLACE FUNCTION qvo_unsupported_format(fmt text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  RAISE EXCEPTION 'strftime format % is not available on PostgreSQL (see service/docs/store-engines.md)', fmt;
END
$$;

CREATE OR REPLACE FUNCTION strftime(fmt text, at text, modifier text DEFAULT NULL) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT CASE fmt
    WHEN '%Y-%m-%dT%H:%M:%S' THEN to_char(t, 'YYYY-MM-DD"T"HH24:MI:SS')
    WHEN '%Y-%m-%d %H:%M:%S' THEN to_char(t, 'YYYY-MM-DD HH24:MI:SS')
    WHEN '%Y-%m-%d' THEN to_char(t, 'YYYY-MM-DD')
    WHEN '%Y-%m' THEN to_char(t, 'YYYY-MM')
    WHEN '%H' THEN to_char(t, 'HH24')
    WHEN '%H:%M' THEN to_char(t, 'HH24:MI')
    WHEN '%w' THEN CAST(CAST(extract(dow FROM t) AS integer) AS text)
    WHEN '%s' THEN CAST(CAST(floor(extract(epoch FROM t)) AS bigint) AS text)
    ELSE qvo_unsupported_format(fmt) END
  FROM (SELECT qvo_time(at, modifier) AS t) AS moment
$$;

CREATE OR REPLACE FUNCTION unixepoch(at text, modifier text DEFAULT NULL) RETURNS bigint
LANGUAGE sql STABLE AS $$
  SELECT CAST(floor(extract(epoch FROM qvo_time(at, modifier))) AS bigint)
$$;

CREATE OR REPLACE FUNCTION unixepoch() RETURNS bigint
LANGUAGE sql STABLE AS $$ SELECT unixepoch('now') $$;
)SQL";
}

std::string_view syncIdSequences() {
    return R"SQL(
DO $$
DECLARE r record;
BEGIN
  FOR r IN SELECT table_name FROM information_schema.columns
           WHERE table_schema = current_schema() AND column_name = 'id' AND is_identity = 'YES' LOOP
    EXECUTE format('SELECT setval(pg_get_serial_sequence(%L, ''id''), COALESCE((SELECT MAX(id) FROM %I), 0) + 1, false)',
                   r.table_name, r.table_name);
  END LOOP;
END
$$;
)SQL";
}

} // namespace qvo::store::pg
