/*
 * Holds the tenant-scoped SQL for quick replies and their categories. A category's display
 * position lives in quick_reply_categories, but a category also exists merely because replies
 * carry its name, so categoryExists and categories look at both tables. Within a category, replies
 * order by sort then id: nextSort gives the next slot at the end, moveReplies and seedDefaults
 * build on it, and moveWithin renumbers the whole category. None of these functions opens a
 * transaction; the route handlers wrap the multi-statement ones in one.
 */
#include "quickreplies/store.h"

#include "util/time.h"

#include <algorithm>
#include <map>

namespace qvo::quickreplies {

std::vector<CategoryInfo> categories(store::Connection& db, std::int64_t tenantId) {
    std::vector<CategoryInfo> out;
    // The LEFT JOIN together with COALESCE gives a stored but empty category a count and usage of
    // 0 instead of dropping it.
    auto ordered = db.prepare("SELECT c.name, COUNT(r.id), COALESCE(SUM(r.usage_count), 0)"
                              " FROM quick_reply_categories c"
                              " LEFT JOIN quick_replies r ON r.tenant_id = c.tenant_id AND r.category = c.name"
                              " WHERE c.tenant_id = ? GROUP BY c.name, c.position ORDER BY c.position, c.name");
    ordered.bindAll(tenantId);
    while (ordered.step()) out.push_back({ordered.text(0), ordered.int64(1), ordered.int64(2), true});
    // The second query adds categories carried only by replies, marked custom false, in the order
    // their oldest reply was created.
    auto stock = db.prepare("SELECT r.category, COUNT(*), COALESCE(SUM(r.usage_count), 0) FROM quick_replies r"
                            " WHERE r.tenant_id = ? AND NOT EXISTS (SELECT 1 FROM quick_reply_categories c"
                            " WHERE c.tenant_id = r.tenant_id AND c.name = r.category)"
                            " GROUP BY r.category ORDER BY MIN(r.id)");
    stock.bindAll(tenantId);
    while (stock.step()) out.push_back({stock.text(0), stock.int64(1), stock.int64(2), false});
    return out;
}

bool categoryExists(store::Connection& db, std::int64_t tenantId, const std::string& name) {
    // The two subquery counts are summed, so a name in either table, or in both, counts as
    // existing.
    return db.scalarInt("SELECT (SELECT COUNT(*) FROM quick_reply_categories WHERE tenant_id = ? AND name = ?)"
                        " + (SELECT COUNT(*) FROM quick_replies WHERE tenant_id = ? AND category = ?)",
                        tenantId, name, tenantId, name)
               .value_or(0) > 0;
}

void appendToOrder(store::Connection& db, std::int64_t tenantId, const std::string& name) {
    // The new position is one past the highest, and -1 + 1 = 0 for a tenant with no stored
    // categories: with positions 0, 1, 2 the new category gets 3.
    db.exec("INSERT INTO quick_reply_categories (tenant_id, name, position)"
            " VALUES (?, ?, (SELECT COALESCE(MAX(position), -1) + 1 FROM quick_reply_categories WHERE tenant_id = ?))"
            " ON CONFLICT DO NOTHING",
            tenantId, name, tenantId);
}

// Every stored row is deleted and the rows are reinserted with positions 0..n-1. With [A, B, C]
// stored and names [C], the result is C=0, A=1, B=2. Given names that were not stored become
// stored.
void setOrder(store::Connection& db, std::int64_t tenantId, const std::vector<std::string>& names) {
    std::vector<std::string> all = names;
    auto st = db.prepare("SELECT name FROM quick_reply_categories WHERE tenant_id = ? ORDER BY position, name");
    st.bindAll(tenantId);
    std::vector<std::string> kept;
    while (st.step()) kept.push_back(st.text(0));
    for (auto& name : kept)
        if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
    db.exec("DELETE FROM quick_reply_categories WHERE tenant_id = ?", tenantId);
    for (std::size_t i = 0; i < all.size(); ++i)
        db.exec("INSERT INTO quick_reply_categories (tenant_id, name, position) VALUES (?, ?, ?)", tenantId, all[i],
                static_cast<std::int64_t>(i));
}

std::int64_t nextSort(store::Connection& db, std::int64_t tenantId, const std::string& category) {
    // MAX over no rows is NULL, so COALESCE yields 0 for an empty category.
    return db.scalarInt("SELECT COALESCE(MAX(sort) + 1, 0) FROM quick_replies WHERE tenant_id = ? AND category = ?",
                        tenantId, category)
        .value_or(0);
}

std::vector<std::int64_t> replyIdsInCategory(store::Connection& db, std::int64_t tenantId, const std::string& category) {
    auto st = db.prepare("SELECT id FROM quick_replies WHERE tenant_id = ? AND category = ? ORDER BY sort, id");
    st.bindAll(tenantId, category);
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.int64(0));
    return ids;
}

std::int64_t moveReplies(store::Connection& db, std::int64_t tenantId, const std::vector<std::int64_t>& ids,
                         const std::string& to) {
    // The slot is computed once and then advanced, so the moved replies keep the order of ids:
    // with the target's highest sort at 4, ids [7, 9] get 5 and 6. Skipped ids still advance the
    // slot.
    auto sort = nextSort(db, tenantId, to);
    std::int64_t moved = 0;
    auto now = util::nowUtc();
    for (auto id : ids) {
        moved += db.exec("UPDATE quick_replies SET category = ?, sort = ?, updated_at = ? WHERE id = ? AND tenant_id = ?"
                         " AND category <> ?",
                         to, sort, now, id, tenantId, to);
        ++sort;
    }
    return moved;
}

bool moveWithin(store::Connection& db, std::int64_t tenantId, std::int64_t id, int dir) {
    auto category = db.scalarText("SELECT category FROM quick_replies WHERE id = ? AND tenant_id = ?", id, tenantId);
    if (!category) return false;
    auto ids = replyIdsInCategory(db, tenantId, *category);
    // The id is always found, because its category was just read from the same row.
    auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
    auto other = at + dir;
    // At an edge this returns false before any write.
    if (other < 0 || other >= static_cast<std::ptrdiff_t>(ids.size())) return false;
    std::swap(ids[at], ids[other]);
    // Positions are renumbered 0..n-1, so equal `sort` values left by older data can never block a move.
    for (std::size_t i = 0; i < ids.size(); ++i)
        db.exec("UPDATE quick_replies SET sort = ? WHERE id = ? AND tenant_id = ?", static_cast<std::int64_t>(i), ids[i],
                tenantId);
    return true;
}

boost::json::object renameCategory(store::Connection& db, std::int64_t tenantId, const std::string& from,
                                   const std::string& to) {
    // merged must be read before the move, because afterwards `to` exists whenever `from` had
    // replies.
    const bool merged = categoryExists(db, tenantId, to);
    auto moved = moveReplies(db, tenantId, replyIdsInCategory(db, tenantId, from), to);
    const bool fromStored =
        db.scalarInt("SELECT COUNT(*) FROM quick_reply_categories WHERE tenant_id = ? AND name = ?", tenantId, from)
            .value_or(0) > 0;
    const bool toStored =
        db.scalarInt("SELECT COUNT(*) FROM quick_reply_categories WHERE tenant_id = ? AND name = ?", tenantId, to)
            .value_or(0) > 0;
    // Renaming the stored row in place keeps from's position for the new name. If `to` is already
    // stored, from's row is dropped and `to` keeps its own position.
    if (fromStored && !toStored)
        db.exec("UPDATE quick_reply_categories SET name = ? WHERE tenant_id = ? AND name = ?", to, tenantId, from);
    else
        db.exec("DELETE FROM quick_reply_categories WHERE tenant_id = ? AND name = ?", tenantId, from);
    return {{"merged", merged}, {"moved", moved}};
}

namespace {
struct DefaultReply {
    const char* category;
    const char* title;
    const char* content;
};

const DefaultReply kDefaults[] = {
    {"问候", "欢迎语", "您好，欢迎咨询！我是您的专属客服，请问有什么可以帮您？"},
    {"问候", "稍等", "好的，请您稍等，我马上为您查询。"},
    {"问候", "久等", "抱歉让您久等了，感谢您的耐心等待。"},
    {"售前", "产品介绍", "我们的产品支持网站、微信、小程序、App 等多渠道接入，机器人自动应答与人工坐席协同服务。"},
    {"售前", "价格咨询", "具体价格与您选择的套餐和座席数量有关，我可以根据您的需求为您推荐合适的方案。"},
    {"售前", "试用", "我们提供免费试用，注册后即可体验全部核心功能。"},
    {"售后", "退换货", "您好，签收后 7 天内商品不影响二次销售的情况下支持无理由退换货，请在订单页提交申请。"},
    {"售后", "物流查询", "请提供您的订单号，我帮您查询最新的物流进度。"},
    {"售后", "问题记录", "您反馈的问题我已详细记录，会尽快安排专人处理并第一时间回复您。"},
    {"结束", "满意度", "请问还有其他可以帮您的吗？如果满意，麻烦为本次服务评个分，谢谢！"},
    {"结束", "道别", "感谢您的咨询，祝您生活愉快，再见！"},
};
} // namespace

// The check counts only replies, so stored empty categories stay, and default categories not yet
// stored are appended after them.
std::int64_t seedDefaults(store::Connection& db, std::int64_t tenantId) {
    if (db.scalarInt("SELECT COUNT(*) FROM quick_replies WHERE tenant_id = ?", tenantId).value_or(0) > 0) return 0;
    std::int64_t added = 0;
    for (const auto& d : kDefaults) {
        // appendToOrder is a no-op after a category's first row, and nextSort numbers the rows 0,
        // 1, 2 within each category.
        appendToOrder(db, tenantId, d.category);
        db.exec("INSERT INTO quick_replies (tenant_id, category, title, content, sort) VALUES (?, ?, ?, ?, ?)", tenantId,
                d.category, d.title, d.content, nextSort(db, tenantId, d.category));
        ++added;
    }
    return added;
}

} // namespace qvo::quickreplies
