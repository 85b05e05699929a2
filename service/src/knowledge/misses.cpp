/*
 * Tracks questions the knowledge could not answer and turns them into entries. recordMiss stores a
 * question with the model's answer, noteAgentAnswer attaches the first non-empty human reply to
 * the conversation's pending misses, and resolveMiss, in one transaction, marks one pending miss
 * resolved and calls writeLearnedEntry with the agent's answer when there is one, else the
 * model's. writeLearnedEntry checks the quota, inserts the entry, closes other pending misses with
 * the same question and bumps the knowledge version.
 */
#include "knowledge/misses.h"

#include "billing/quotas.h"
#include "http/error.h"
#include "knowledge/entries.h"
#include "store/database.h"

namespace qvo::knowledge {

// created_at is SQLite's current UTC time to the second.
void recordMiss(store::Connection &db, std::int64_t tenantId, std::string_view conversationId,
                std::string_view question, std::string_view modelAnswer) {
    db.exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, llm_answer, created_at) "
            "VALUES (?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            tenantId, std::string(conversationId), std::string(question), std::string(modelAnswer));
}

void noteAgentAnswer(store::Connection &db, std::int64_t tenantId, std::string_view conversationId,
                     std::string_view answer) {
    // An empty answer is ignored; the agent_answer = '' condition keeps only the first reply,
    // applied to every pending miss of the conversation.
    if (answer.empty())
        return;
    db.exec("UPDATE knowledge_misses SET agent_answer = ? WHERE tenant_id = ? AND conversation_id = ? "
            "AND status = 'pending' AND agent_answer = ''",
            answer, tenantId, conversationId);
}

// Opens no transaction of its own; an empty answer stores kAnswerToBeWritten as an inactive entry
// in 默认, and every pending miss with exactly the same question text is then resolved with it.
ResolvedMiss writeLearnedEntry(store::Connection &db, std::int64_t tenantId, const std::string &question,
                               const std::string &answer) {
    ResolvedMiss result;
    billing::requireKnowledgeRoom(db, tenantId);
    result.active = !answer.empty();
    result.entryId = *db.scalarInt(
        "INSERT INTO knowledge_entries (tenant_id, category, question, answer, active, created_at, "
        "updated_at) "
        "VALUES (?, '默认', ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', "
        "'now')) "
        "RETURNING id",
        tenantId, question, result.active ? answer : std::string(kAnswerToBeWritten), result.active ? 1 : 0);
    db.exec("UPDATE knowledge_misses SET status = 'resolved', learned = 1 WHERE tenant_id = ? AND status = "
            "'pending' "
            "AND question = ?",
            tenantId, question);
    bumpKnowledgeVersion(db, tenantId);
    return result;
}

ResolvedMiss resolveMiss(store::Connection &db, std::int64_t tenantId, std::int64_t missId) {
    return db.transaction([&] {
        auto row = db.queryOneJson("SELECT question, agent_answer, llm_answer, status FROM knowledge_misses "
                                   "WHERE id = ? AND tenant_id = ?",
                                   missId, tenantId);
        if (!row)
            http::notFound("未命中问题不存在");
        const std::string question(row->at("question").as_string());
        const std::string agentAnswer(row->at("agent_answer").as_string());
        std::string answer =
            !agentAnswer.empty() ? agentAnswer : std::string(row->at("llm_answer").as_string());
        const std::string status(row->at("status").as_string());
        // An already handled miss is a 409 before anything is written.
        if (status != "pending")
            http::conflict("该问题已处理");
        // This miss is closed first; writeLearnedEntry then closes the other pending misses with
        // the same question.
        db.exec("UPDATE knowledge_misses SET status = 'resolved', learned = 1 WHERE id = ? AND tenant_id = ?",
                missId, tenantId);
        return writeLearnedEntry(db, tenantId, question, answer);
    });
}

} // namespace qvo::knowledge
