/*
 * Holds a fixed set of demo knowledge entries; demoKnowledge() exposes that same array and
 * registerDemoSeed inserts it. The registered "knowledge" seed writes those entries as active for
 * the demo tenant, one entry for the second tenant that repeats two of the question phrasings, and
 * a category row for each category the entries use.
 */
#include "knowledge/demo_knowledge.h"

#include "registry.h"

namespace qvo::knowledge {

namespace {

const TemplateEntry kDemoKnowledge[] = {
    {"售前咨询", "营业时间\n你们几点上班\n什么时候营业\n几点开门\n客服工作时间",
     "我们的营业时间为每天 9:00-21:00（节假日照常营业），智能客服 7×24 小时在线。"},
    {"售后问题", "退货政策\n怎么申请退货\n可以退货吗\n七天无理由退货\n退换货",
     "商品签收后 7 "
     "天内支持无理由退货（商品需完好、不影响二次销售）。请在「我的订单」中点击「申请售后」，审核通过后按页面"
     "提示寄回即可。"},
    {"售前咨询", "运费\n运费怎么收\n包邮吗\n邮费多少\n快递费",
     "订单满 99 元包邮；不满 99 元收取 8 元运费。偏远地区（新疆、西藏等）另行计算，下单页会显示实际运费。"},
    {"售后问题", "发票\n怎么开发票\n可以开专票吗\n开具发票\n电子发票",
     "支持开具增值税普通发票和专用发票。下单时填写开票信息，或在订单完成后于「我的订单 - "
     "申请开票」提交，电子发票将在 3 个工作日内发送到您的邮箱。"},
    {"其他", "联系方式\n客服电话\n怎么联系你们\n公司地址\n联系电话",
     "客服热线：400-800-1234（每天 9:00-21:00）；邮箱：service@example.com；地址：上海市浦东新区示例路 88 "
     "号。"},
    {"售后问题", "物流查询\n快递到哪了\n什么时候发货\n多久能到\n查物流",
     "下单后 48 小时内发货，发货后可在「我的订单」查看物流单号和实时轨迹，一般 2-4 天送达。"},
};

} // namespace

std::span<const TemplateEntry> demoKnowledge() {
    // The array has static storage, so the span stays valid for the whole program.
    return kDemoKnowledge;
}

void registerDemoSeed(Registry &registry) {
    registry.addSeed("knowledge", [](store::Connection &db, const DemoData &demo) {
        for (const auto &e : kDemoKnowledge) {
            // The question text keeps its newline-separated phrasings as they are, one phrasing
            // per line.
            db.exec(
                "INSERT INTO knowledge_entries (tenant_id, category, question, answer, active, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, 1, strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
                "strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
                demo.tenantId, e.category, e.question, e.answer);
        }
        // The \n in this C++ literal is a real newline inside the SQL string, so this entry is
        // stored with two phrasings, like the others.
        db.exec("INSERT INTO knowledge_entries (tenant_id, category, question, answer, active, created_at, "
                "updated_at) "
                "VALUES (?, '售前咨询', '营业时间\n几点开门', '第二企业营业时间：工作日 10:00-18:00。', 1, "
                "strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
                demo.secondTenantId);
        // These are the three category names the entries above use, so every seeded entry has a
        // matching category row.
        for (const char *name : {"售前咨询", "售后问题", "其他"})
            db.exec("INSERT INTO knowledge_categories (tenant_id, name, sort) VALUES (?, ?, 0)",
                    demo.tenantId, name);
    });
}

} // namespace qvo::knowledge
