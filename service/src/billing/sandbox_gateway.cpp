/*
 * Answers a merchant's signed trade query in the sandbox. It resolves the platform's test merchant
 * for the provider's channel, opens the gateway's sealed key and verifies the query against that
 * merchant. Every query is logged with its outcome; an accepted one gets a "no such trade" notice
 * signed with the gateway key.
 */
#include "billing/sandbox_gateway.h"

#include "billing/orders.h"
#include "services.h"
#include "util/time.h"

namespace qvo::billing {

namespace json = boost::json;

GatewayAnswer sandboxQuery(Services& services, store::Connection& db, const PayProvider& provider,
                           const Fields& query, const std::string& orderNo) {
    GatewayAnswer answer;
    const auto channel = provider.channel();
    // Creates the sandbox's own merchant on first use, like an order would.
    auto issued = platformMerchant(services, db, channel);
    auto sealed = db.scalarText("SELECT secret FROM payment_sandbox_keys WHERE channel = ?", channel);
    auto gatewayKey = sealed ? services.secrets.open(*sealed) : std::nullopt;
    // Ready only when the gateway key opened, the merchant carries the sandbox entry and has a
    // merchant id for this provider.
    const bool known = gatewayKey && issued.contains("sandbox") && !provider.merchantId(issued).empty();
    if (!known) {
        answer.message = "沙箱网关未就绪";
    } else if (!provider.verifyQuery(query, issued)) {
        answer.message = "网关拒绝：商户号未在沙箱登记，或密钥与商户号不匹配（沙箱只认可平台签发的测试商户）";
    } else {
        answer.accepted = true;
        answer.message = "网关受理：签名有效，交易不存在";
        answer.reply = provider.signNotice(PaymentNotice{orderNo, "", 0, false}, issued, *gatewayKey);
    }
    // Logged whether the query was accepted or not, with the message shown to the user.
    db.exec("INSERT INTO payment_sandbox_log (channel, order_no, action, detail, created_at) VALUES (?, ?, 'query', ?, ?)",
            channel, orderNo, answer.message, util::nowUtc());
    return answer;
}

} // namespace qvo::billing
