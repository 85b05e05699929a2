#include "billing/pay_providers.h"

#include "channels/platform_crypto.h"
#include "channels/xml_fields.h"
#include "util/base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace qvo::billing {

namespace json = boost::json;
namespace crypto = channels::crypto;

namespace {

std::string field(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// "12.30" → 1230; nothing for anything that is not a plain amount with at most two decimals.
std::optional<std::int64_t> yuanToFen(const std::string& text) {
    auto dot = text.find('.');
    std::string whole = text.substr(0, dot), frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 12 || frac.size() > 2)
        return std::nullopt;
    for (char c : whole + frac)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    while (frac.size() < 2)
        frac += '0';
    return std::stoll(whole) * 100 + std::stoll(frac);
}

std::string fenToYuan(std::int64_t fen) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(fen / 100), static_cast<long long>(fen % 100));
    return text;
}

std::string xmlOf(const Fields& fields) {
    std::string xml = "<xml>";
    for (const auto& [k, v] : fields)
        xml += "<" + k + "><![CDATA[" + channels::cdata(v) + "]]></" + k + ">";
    return xml + "</xml>";
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKeyPtr readKey(std::string_view pem, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    return PKeyPtr(key, EVP_PKEY_free);
}

class WxpayProvider final : public PayProvider {
public:
    std::string channel() const override { return "wxpay"; }
    std::string label() const override { return "微信支付"; }
    std::string shortName() const override { return "微"; }
    std::vector<std::string> requiredFields() const override { return {"appid", "mchid", "api_key"}; }

    json::object payParams(const OrderForPayment&, const std::string& cashierUrl) const override {
        return {{"mode", "wxpay_native"}, {"code_url", cashierUrl}};
    }

    std::optional<PaymentNotice> verify(std::string_view body, const json::object& merchant) const override {
        Fields fields;
        for (const char* key : {"appid", "mch_id", "nonce_str", "out_trade_no", "result_code", "return_code",
                                "sign_type", "total_fee", "transaction_id", "sign"}) {
            auto value = channels::xmlField(body, key);
            if (!value.empty())
                fields[key] = value;
        }
        auto sign = fields["sign"];
        auto apiKey = field(merchant, "api_key");
        if (apiKey.empty() || sign.empty() || fields["sign_type"] != "HMAC-SHA256")
            return std::nullopt;
        if (!crypto::sameText(wxpaySign(fields, apiKey), sign))
            return std::nullopt;
        if (fields["appid"] != field(merchant, "appid") || fields["mch_id"] != field(merchant, "mchid"))
            return std::nullopt;
        auto& fee = fields["total_fee"];
        if (fee.empty() || fee.size() > 12 || !std::all_of(fee.begin(), fee.end(), ::isdigit))
            return std::nullopt;
        return PaymentNotice{fields["out_trade_no"], fields["transaction_id"], std::stoll(fee),
                             fields["return_code"] == "SUCCESS" && fields["result_code"] == "SUCCESS"};
    }

    std::string signNotice(const PaymentNotice& n, const json::object& merchant,
                           const std::string& gatewayKey) const override {
        Fields fields{{"appid", field(merchant, "appid")},
                      {"mch_id", field(merchant, "mchid")},
                      {"nonce_str", n.tradeNo.substr(0, 16)},
                      {"out_trade_no", n.orderNo},
                      {"result_code", n.success ? "SUCCESS" : "FAIL"},
                      {"return_code", "SUCCESS"},
                      {"sign_type", "HMAC-SHA256"},
                      {"total_fee", std::to_string(n.amount)},
                      {"transaction_id", n.tradeNo}};
        fields["sign"] = wxpaySign(fields, gatewayKey);
        return xmlOf(fields);
    }

    std::string ack(bool ok) const override {
        return ok ? "<xml><return_code><![CDATA[SUCCESS]]></return_code><return_msg><![CDATA[OK]]></return_msg></xml>"
                  : "<xml><return_code><![CDATA[FAIL]]></return_code><return_msg><![CDATA[FAIL]]></return_msg></xml>";
    }
    std::string ackContentType() const override { return "text/xml; charset=utf-8"; }
};

class AlipayProvider final : public PayProvider {
public:
    std::string channel() const override { return "alipay"; }
    std::string label() const override { return "支付宝"; }
    std::string shortName() const override { return "支"; }
    std::vector<std::string> requiredFields() const override { return {"appid", "private_key", "public_key"}; }

    json::object payParams(const OrderForPayment&, const std::string& cashierUrl) const override {
        return {{"mode", "alipay_pc"}, {"alipay_url", cashierUrl}};
    }

    std::optional<PaymentNotice> verify(std::string_view body, const json::object& merchant) const override {
        auto fields = formDecode(body);
        auto sign = fields["sign"];
        auto publicKey = field(merchant, "public_key");
        if (publicKey.empty() || sign.empty() || fields["sign_type"] != "RSA2")
            return std::nullopt;
        if (!rsaSha256Verify(publicKey, alipaySignContent(fields), sign))
            return std::nullopt;
        if (fields["app_id"] != field(merchant, "appid"))
            return std::nullopt;
        auto amount = yuanToFen(fields["total_amount"]);
        if (!amount)
            return std::nullopt;
        auto status = fields["trade_status"];
        return PaymentNotice{fields["out_trade_no"], fields["trade_no"], *amount,
                             status == "TRADE_SUCCESS" || status == "TRADE_FINISHED"};
    }

    std::string signNotice(const PaymentNotice& n, const json::object& merchant,
                           const std::string& gatewayKey) const override {
        Fields fields{{"app_id", field(merchant, "appid")},
                      {"charset", "utf-8"},
                      {"notify_type", "trade_status_sync"},
                      {"out_trade_no", n.orderNo},
                      {"total_amount", fenToYuan(n.amount)},
                      {"trade_no", n.tradeNo},
                      {"trade_status", n.success ? "TRADE_SUCCESS" : "TRADE_CLOSED"},
                      {"version", "1.0"}};
        fields["sign"] = rsaSha256Sign(gatewayKey, alipaySignContent(fields));
        fields["sign_type"] = "RSA2";
        return formEncode(fields);
    }

    std::string ack(bool ok) const override { return ok ? "success" : "failure"; }
    std::string ackContentType() const override { return "text/plain; charset=utf-8"; }
};

} // namespace

std::string wxpaySign(const Fields& fields, std::string_view apiKey) {
    std::string text;
    for (const auto& [k, v] : fields) { // std::map: keys in ASCII order
        if (k == "sign" || v.empty())
            continue;
        text += k + "=" + v + "&";
    }
    text += "key=" + std::string(apiKey);
    return upper(crypto::hex(crypto::hmacSha256(apiKey, text)));
}

std::string alipaySignContent(const Fields& fields) {
    std::string text;
    for (const auto& [k, v] : fields) {
        if (k == "sign" || k == "sign_type" || v.empty())
            continue;
        if (!text.empty())
            text += "&";
        text += k + "=" + v;
    }
    return text;
}

std::string rsaSha256Sign(std::string_view privateKeyPem, std::string_view data) {
    auto key = readKey(privateKeyPem, true);
    if (!key)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t size = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return {};
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return {};
    signature.resize(size);
    return util::toBase64(signature);
}

bool rsaSha256Verify(std::string_view publicKeyPem, std::string_view data, std::string_view base64Signature) {
    auto key = readKey(publicKeyPem, false);
    auto signature = util::fromBase64(base64Signature);
    if (!key || !signature)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

std::pair<std::string, std::string> newRsaKeyPair() {
    PKeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key)
        return {};
    auto pem = [&](bool isPrivate) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (isPrivate)
            PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        else
            PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(size));
    };
    return {pem(true), pem(false)};
}

bool rsaKeysMatch(std::string_view privateKeyPem, std::string_view publicKeyPem) {
    auto signature = rsaSha256Sign(privateKeyPem, "quelvo-key-check");
    return !signature.empty() && rsaSha256Verify(publicKeyPem, "quelvo-key-check", signature);
}

std::string formEncode(const Fields& fields) {
    static const char* hexDigits = "0123456789ABCDEF";
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty())
            out += '&';
        for (const auto* part : {&k, &v}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                    out += static_cast<char>(c);
                else {
                    out += '%';
                    out += hexDigits[c >> 4];
                    out += hexDigits[c & 15];
                }
            }
            if (part == &k)
                out += '=';
        }
    }
    return out;
}

Fields formDecode(std::string_view body) {
    auto decode = [](std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+')
                out += ' ';
            else if (s[i] == '%' && i + 2 < s.size() &&
                     std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                     std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else
                out += s[i];
        }
        return out;
    };
    Fields fields;
    while (!body.empty()) {
        auto amp = body.find('&');
        auto pair = body.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos)
            fields[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return fields;
}

const std::vector<const PayProvider*>& allProviders() {
    static const WxpayProvider wxpay;
    static const AlipayProvider alipay;
    static const std::vector<const PayProvider*> list{&wxpay, &alipay};
    return list;
}

const PayProvider* providerFor(std::string_view channel) {
    for (const auto* p : allProviders())
        if (p->channel() == channel)
            return p;
    return nullptr;
}

} // namespace qvo::billing
