// The demo data set's shop: one shop on the built-in demo platform with its recent orders archived, and a
// few products for the workbench's cards, so the order and product pages show something on a fresh run.
#include "commerce/clock.h"
#include "commerce/orders.h"
#include "commerce/products.h"
#include "commerce/routes.h"
#include "util/time.h"

namespace qvo::commerce {

namespace {

struct DemoProduct {
    const char* name;
    const char* sku;
    const char* type;
    const char* subtitle;
    std::optional<std::int64_t> priceFen;
    const char* unit;
    const char* tags;
    const char* action;
};

const DemoProduct kProducts[] = {
    {"智能保温杯 500ml", "CUP-500", "goods", "316 不锈钢 · 12 小时保温", 12900, "个", R"(["热销"])", "去购买"},
    {"便携蓝牙音箱", "SPK-01", "goods", "IPX7 防水 · 续航 20 小时", 19900, "台", R"(["新品"])", "去购买"},
    {"上门安装服务", "SVC-INSTALL", "service", "专业师傅 48 小时内上门", 5000, "次", "[]", "预约"},
    {"会员季卡", "PROMO-VIP", "promo", "全场 9 折 · 免运费", std::nullopt, "", R"(["限时"])", "了解详情"},
    {"产品选购指南", "DOC-GUIDE", "doc", "一份看懂全部型号的差别", 0, "份", "[]", "查看"},
};

} // namespace

void registerDemoSeed(Registry& registry) {
    registry.addSeed("commerce", [](store::Connection& db, const DemoData& demo) {
        const auto now = util::nowUtc();
        db.exec("INSERT INTO platform_shops (tenant_id, platform, shop_name, enabled, credentials, token_expires_at, "
                "created_at) VALUES (?, 'mock', '演示商城', 1, '', '', ?)",
                demo.tenantId, now);
        ShopRef shop;
        shop.tenantId = demo.tenantId;
        shop.shopId = db.lastInsertId();
        shop.platform = "mock";
        shop.shopName = "演示商城";
        // The archive starts with the demo platform's last 30 days; the sync job carries it on from here.
        for (const auto& order : providerFor("mock").orders(db, shop, now, plusSeconds(now, -30 * 86400))) {
            OrderEvent ignored;
            storeOrder(db, shop.tenantId, shop.shopId, shop.platform, shop.shopName, order, now, ignored);
        }
        db.exec("UPDATE platform_shops SET last_sync_at = ? WHERE id = ?", now, shop.shopId);

        for (const auto& p : kProducts) {
            ProductInput in;
            in.name = p.name;
            in.sku = p.sku;
            in.type = p.type;
            in.subtitle = p.subtitle;
            in.priceFen = p.priceFen;
            in.unit = p.unit;
            in.tags = p.tags;
            in.actionLabel = p.action;
            insertProduct(db, demo.tenantId, in, now);
        }
    });
}

} // namespace qvo::commerce
