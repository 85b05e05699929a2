/*
 * Implements the four payment channels and the signing helpers they share. Each provider turns the
 * sandbox cashier URL into client pay parameters, and verify() checks an incoming notification
 * against the merchant's credentials, giving a PaymentNotice whose amount is in fen. signNotice()
 * builds, with the gateway's key, exactly the body that verify() accepts, so the two must change
 * together. signQuery() and verifyQuery() sign and check a query with the merchant's own
 * credentials. The providers are function-local singletons found by channel code.
 */
#include "billing/pay_providers.h"

#include "channels/platform_crypto.h"
#include "channels/xml_fields.h"
#include "util/base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <sodium.h>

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

// Upper-cases byte by byte; used for the hex digest of the WeChat Pay signature.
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

// 1230 gives "12.30" and 5 gives "0.05"; this is the inverse of yuanToFen for amounts of zero or
// more.
std::string fenToYuan(std::int64_t fen) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(fen / 100), static_cast<long long>(fen % 100));
    return text;
}

// Unlike Fields::operator[], this lookup leaves the map unchanged when the key is missing.
std::string get(const Fields& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::string trimmed(std::string s) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(s.back()))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i]))
        ++i;
    return s.substr(i);
}

// Eight random bytes from libsodium, returned hex-encoded.
std::string randomNonce() {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    return crypto::hex(std::string(reinterpret_cast<char*>(raw), sizeof raw));
}

// A JSON text of flat text fields with the keys in ASCII order (the signed form of Huifu's data).
std::string sortedJson(const Fields& fields) {
    json::object o;
    for (const auto& [k, v] : fields) // std::map: sorted
        o[k] = v;
    return json::serialize(o);
}

// Only string and integer values are kept, with integers written as decimal text. Doubles, bools,
// null and nested values are dropped. Text that is not a JSON object gives an empty map.
Fields flatFields(std::string_view text) {
    Fields out;
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    if (ec || !v.is_object())
        return out;
    for (const auto& [k, value] : v.as_object()) {
        if (value.is_string())
            out[std::string(k)] = std::string(value.as_string());
        else if (value.is_int64())
            out[std::string(k)] = std::to_string(value.as_int64());
        else if (value.is_uint64())
            out[std::string(k)] = std::to_string(value.as_uint64());
    }
    return out;
}

// The 12-digit limit keeps std::stoll from overflowing on the value this check guards.
bool allDigits(const std::string& s) {
    return !s.empty() && s.size() <= 12 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Values pass through channels::cdata; keys are written as they are.
std::string xmlOf(const Fields& fields) {
    std::string xml = "<xml>";
    for (const auto& [k, v] : fields)
        xml += "<" + k + ">" + channels::cdata(v) + "</" + k + ">";
    return xml + "</xml>";
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns a null pointer when the PEM does not parse; no passphrase is supplied.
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

    // The cashier URL is handed over as code_url.
    json::object payParams(const OrderForPayment&, const std::string& cashierUrl) const override {
        return {{"mode", "wxpay_native"}, {"code_url", cashierUrl}};
    }

    // Only the listed tags are read, and empty ones are left out. wxpaySign also skips empty
    // values, so an absent tag cannot change the signature. A notice is accepted only when:
    // sign_type is HMAC-SHA256, the signature matches under the merchant's api_key, appid and
    // mch_id match, and total_fee is at most 12 digits. total_fee is already in fen.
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
        if (fee.empty() || fee.size() > 12 || !std::all_of(fee.begin(), fee.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return std::nullopt;
        // A signed notice with a failing return_code or result_code is still returned, as an
        // unsuccessful payment rather than a refusal.
        return PaymentNotice{fields["out_trade_no"], fields["transaction_id"], std::stoll(fee),
                             fields["return_code"] == "SUCCESS" && fields["result_code"] == "SUCCESS"};
    }

    // Builds the same field set that verify() reads. The nonce is the first 16 characters of the
    // trade number, and the signature uses the gateway key, which for this channel equals the
    // merchant's api_key.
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

    std::string merchantId(const json::object& merchant) const override { return field(merchant, "mchid"); }

    // A fresh nonce is drawn on each call, so two queries for the same order carry different
    // signatures.
    Fields signQuery(const json::object& merchant, const std::string& orderNo) const override {
        Fields q{{"appid", field(merchant, "appid")}, {"mch_id", field(merchant, "mchid")},
                 {"nonce_str", randomNonce()}, {"out_trade_no", orderNo}, {"sign_type", "HMAC-SHA256"}};
        q["sign"] = wxpaySign(q, field(merchant, "api_key"));
        return q;
    }

    // Accepts the query only when mch_id and appid match the issued credentials and the signature
    // recomputes under their api_key.
    bool verifyQuery(const Fields& q, const json::object& issued) const override {
        auto key = field(issued, "api_key");
        return !key.empty() && get(q, "mch_id") == field(issued, "mchid") && get(q, "appid") == field(issued, "appid") &&
               crypto::sameText(wxpaySign(q, key), get(q, "sign"));
    }

    std::string ack(bool ok, std::string_view) const override {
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

    // In certificate mode ("cert") the three certificates are required instead of the plain
    // public_key.
    bool complete(const json::object& merchant) const override {
        if (field(merchant, "cert_mode") != "cert")
            return PayProvider::complete(merchant);
        for (const char* f : {"appid", "private_key", "app_cert", "public_cert", "root_cert"})
            if (trimmed(field(merchant, f)).empty())
                return false;
        return true;
    }

    std::string merchantId(const json::object& merchant) const override { return field(merchant, "appid"); }

    // Signed with the merchant's private key over alipaySignContent, which leaves out sign.
    Fields signQuery(const json::object& merchant, const std::string& orderNo) const override {
        Fields q{{"app_id", field(merchant, "appid")},
                 {"biz_content", "{\"out_trade_no\":\"" + orderNo + "\"}"},
                 {"charset", "utf-8"},
                 {"method", "alipay.trade.query"},
                 {"sign_type", "RSA2"},
                 {"timestamp", "2000-01-01 00:00:00"},
                 {"version", "1.0"}};
        q["sign"] = rsaSha256Sign(field(merchant, "private_key"), alipaySignContent(q));
        return q;
    }

    // The public key is derived from the issued private key, so this accepts only queries signed
    // with those same credentials.
    bool verifyQuery(const Fields& q, const json::object& issued) const override {
        auto key = publicKeyOf(field(issued, "private_key"));
        return !key.empty() && get(q, "app_id") == field(issued, "appid") &&
               rsaSha256Verify(key, alipaySignContent(q), get(q, "sign"));
    }

    // The body is form-encoded. The check requires, in order: a non-empty public key and
    // signature, sign_type RSA2, an RSA-SHA256 match over every other non-empty field, a matching
    // app_id, and a total_amount that yuanToFen accepts. A trade_status other than TRADE_SUCCESS
    // or TRADE_FINISHED yields an unsuccessful notice.
    std::optional<PaymentNotice> verify(std::string_view body, const json::object& merchant) const override {
        auto fields = formDecode(body);
        auto sign = fields["sign"];
        // Certificate mode: Alipay's key is the one of its public-key certificate.
        auto publicKey = field(merchant, "cert_mode") == "cert" ? publicKeyOf(field(merchant, "public_cert"))
                                                                 : field(merchant, "public_key");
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
        // sign_type is added after signing; alipaySignContent excludes it either way.
        fields["sign_type"] = "RSA2";
        return formEncode(fields);
    }

    std::string ack(bool ok, std::string_view) const override { return ok ? "success" : "failure"; }
    std::string ackContentType() const override { return "text/plain; charset=utf-8"; }
};

class HuifuProvider final : public PayProvider {
public:
    std::string channel() const override { return "huifu"; }
    std::string label() const override { return "汇付天下"; }
    std::string shortName() const override { return "汇"; }
    std::vector<std::string> requiredFields() const override { return {"huifu_id", "private_key", "public_key"}; }

    json::object payParams(const OrderForPayment&, const std::string& cashierUrl) const override {
        return {{"mode", "huifu_wap"}, {"gateway_url", cashierUrl}};
    }

    std::string merchantId(const json::object& merchant) const override { return field(merchant, "huifu_id"); }

    // Both dates are the YYYYMMDD part of an order number from newOrderNo, taken from characters 2
    // to 9. An order number shorter than 10 characters gives empty dates.
    Fields signQuery(const json::object& merchant, const std::string& orderNo) const override {
        auto data = sortedJson({{"huifu_id", field(merchant, "huifu_id")},
                                {"org_req_date", orderNo.size() >= 10 ? orderNo.substr(2, 8) : ""},
                                {"org_req_seq_id", orderNo},
                                {"req_date", orderNo.size() >= 10 ? orderNo.substr(2, 8) : ""},
                                {"req_seq_id", "Q" + randomNonce()}});
        return {{"sys_id", field(merchant, "huifu_id")},
                {"data", data},
                {"sign", rsaSha256Sign(field(merchant, "private_key"), data)}};
    }

    // The sys_id field and the huifu_id inside data must both equal the issued huifu_id, and the
    // signature must verify over the raw data text.
    bool verifyQuery(const Fields& q, const json::object& issued) const override {
        auto key = publicKeyOf(field(issued, "private_key"));
        auto data = get(q, "data");
        auto id = field(issued, "huifu_id");
        return !key.empty() && get(q, "sys_id") == id && get(flatFields(data), "huifu_id") == id &&
               rsaSha256Verify(key, data, get(q, "sign"));
    }

    // The signature covers the raw resp_data text, which is parsed only after it verifies. The
    // order number comes from req_seq_id and the amount from trans_amt in yuan.
    std::optional<PaymentNotice> verify(std::string_view body, const json::object& merchant) const override {
        auto form = formDecode(body);
        auto data = get(form, "resp_data");
        auto publicKey = field(merchant, "public_key");
        if (publicKey.empty() || data.empty() || !rsaSha256Verify(publicKey, data, get(form, "sign")))
            return std::nullopt;
        auto fields = flatFields(data);
        if (get(fields, "huifu_id") != field(merchant, "huifu_id"))
            return std::nullopt;
        auto amount = yuanToFen(get(fields, "trans_amt"));
        auto stat = get(fields, "trans_stat");
        if (!amount || (stat != "S" && stat != "F")) // "P": still processing, a final notice follows
            return std::nullopt;
        return PaymentNotice{get(fields, "req_seq_id"), get(fields, "hf_seq_id"), *amount, stat == "S"};
    }

    std::string signNotice(const PaymentNotice& n, const json::object& merchant,
                           const std::string& gatewayKey) const override {
        auto data = sortedJson({{"hf_seq_id", n.tradeNo},
                                {"huifu_id", field(merchant, "huifu_id")},
                                {"req_seq_id", n.orderNo},
                                {"trans_amt", fenToYuan(n.amount)},
                                {"trans_stat", n.success ? "S" : "F"}});
        // The signature is made over the same serialized data string that is embedded as
        // resp_data, so verify() checks the same bytes.
        return formEncode({{"resp_code", "00000000"},
                           {"resp_desc", n.success ? "交易成功" : "交易失败"},
                           {"resp_data", data},
                           {"sign", rsaSha256Sign(gatewayKey, data)}});
    }

    // Huifu stops resending once the answer echoes the request's sequence number.
    std::string ack(bool ok, std::string_view body) const override {
        if (!ok)
            return "FAIL";
        // For resp_data carrying req_seq_id "QV1", the answer is "RECV_ORD_ID_QV1". The body is
        // decoded again here because ack() receives only the raw body.
        return "RECV_ORD_ID_" + get(flatFields(get(formDecode(body), "resp_data")), "req_seq_id");
    }
    std::string ackContentType() const override { return "text/plain; charset=utf-8"; }
};

class DouyinProvider final : public PayProvider {
public:
    std::string channel() const override { return "douyin"; }
    std::string label() const override { return "抖音支付"; }
    std::string shortName() const override { return "抖"; }
    // The callback token is needed to check Douyin's notifications, besides the SALT that signs requests.
    std::vector<std::string> requiredFields() const override { return {"appid", "salt", "token"}; }

    // Besides the cashier URL, the client gets the order number as order_id.
    json::object payParams(const OrderForPayment& order, const std::string& cashierUrl) const override {
        return {{"mode", "douyin_mp"}, {"order_id", order.orderNo}, {"gateway_url", cashierUrl}};
    }

    std::string merchantId(const json::object& merchant) const override { return field(merchant, "appid"); }

    // douyinSign leaves out app_id, so the signature covers out_order_no and the salt.
    Fields signQuery(const json::object& merchant, const std::string& orderNo) const override {
        Fields q{{"app_id", field(merchant, "appid")}, {"out_order_no", orderNo}};
        q["sign"] = douyinSign(q, field(merchant, "salt"));
        return q;
    }

    bool verifyQuery(const Fields& q, const json::object& issued) const override {
        auto salt = field(issued, "salt");
        return !salt.empty() && get(q, "app_id") == field(issued, "appid") &&
               crypto::sameText(douyinSign(q, salt), get(q, "sign"));
    }

    // The outer message must have type "payment" and a msg_signature equal to sortedSha1 of the
    // token, timestamp, nonce and msg. The inner msg is then parsed. Its appid must match, and
    // total_amount, in fen, must be all digits before stoll reads it. Only status "SUCCESS" counts
    // as paid.
    std::optional<PaymentNotice> verify(std::string_view body, const json::object& merchant) const override {
        auto fields = flatFields(body);
        auto token = field(merchant, "token");
        auto msg = get(fields, "msg");
        if (token.empty() || msg.empty() || get(fields, "type") != "payment")
            return std::nullopt;
        if (!crypto::sameText(crypto::sortedSha1({token, get(fields, "timestamp"), get(fields, "nonce"), msg}),
                              get(fields, "msg_signature")))
            return std::nullopt;
        auto paid = flatFields(msg);
        if (get(paid, "appid") != field(merchant, "appid") || !allDigits(get(paid, "total_amount")))
            return std::nullopt;
        auto status = get(paid, "status");
        return PaymentNotice{get(paid, "cp_orderno"), get(paid, "payment_order_no"),
                             std::stoll(get(paid, "total_amount")), status == "SUCCESS"};
    }

    std::string signNotice(const PaymentNotice& n, const json::object& merchant,
                           const std::string& gatewayKey) const override {
        // total_amount is written as a JSON integer; flatFields turns it into decimal text, which
        // allDigits accepts.
        json::object paid{{"appid", field(merchant, "appid")},
                          {"cp_orderno", n.orderNo},
                          {"cp_extra", ""},
                          {"way", "1"},
                          {"payment_order_no", n.tradeNo},
                          {"total_amount", n.amount},
                          {"status", n.success ? "SUCCESS" : "FAIL"}};
        auto msg = json::serialize(paid);
        std::string timestamp = "1700000000", nonce = randomNonce();
        return json::serialize(json::object{{"timestamp", timestamp},
                                            {"nonce", nonce},
                                            {"msg", msg},
                                            {"type", "payment"},
                                            {"msg_signature", crypto::sortedSha1({gatewayKey, timestamp, nonce, msg})}});
    }

    std::string ack(bool ok, std::string_view) const override {
        return ok ? R"({"err_no":0,"err_tips":"success"})" : R"({"err_no":1,"err_tips":"fail"})";
    }
    std::string ackContentType() const override { return "application/json"; }
};

} // namespace

// Every required field must be present, a string, and non-blank after trimming.
bool PayProvider::complete(const json::object& merchant) const {
    for (const auto& f : requiredFields())
        if (trimmed(field(merchant, f.c_str())).empty())
            return false;
    return true;
}

// Only values are signed, not keys, leaving out sign, app_id, thirdparty_id, other_settle_params
// and empty values. The salt is added, the parts are sorted and joined with "&", then MD5 is taken
// and hex-encoded. Example: {app_id: "a", out_order_no: "QV1"} with salt "s" gives "QV1&s".
std::string douyinSign(const Fields& fields, std::string_view salt) {
    std::vector<std::string> parts;
    for (const auto& [k, v] : fields) {
        if (k == "sign" || k == "app_id" || k == "thirdparty_id" || k == "other_settle_params" || v.empty())
            continue;
        parts.push_back(v);
    }
    parts.emplace_back(salt);
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const auto& p : parts)
        text += (text.empty() ? "" : "&") + p;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return crypto::hex(std::string(reinterpret_cast<char*>(digest), size));
}

bool isPrivateKey(std::string_view pem) { return static_cast<bool>(readKey(pem, true)); }

// Accepts a private key, a public key or an X.509 certificate, tried in that order, and returns
// the public key as PEM. If none parses, the result is empty.
std::string publicKeyOf(std::string_view pem) {
    auto key = readKey(pem, true);
    if (!key)
        key = readKey(pem, false);
    if (!key) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        if (cert)
            key = PKeyPtr(X509_get_pubkey(cert.get()), EVP_PKEY_free);
    }
    if (!key)
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(out.get(), key.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// Example: {a: "1", b: "", c: "3"} with key K gives "a=1&c=3&key=K". That text is HMAC-SHA256'd
// with K as the HMAC key, then hex-encoded and upper-cased.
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

// Example: {app_id: "x", sign: "…", total_amount: "1.00"} gives "app_id=x&total_amount=1.00". Keys
// come in map order, with no trailing "&".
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

// EVP_DigestSign is called twice: first with a null buffer to learn the maximum size, then to
// sign, after which the string is shrunk to the real length. Any failure, including an unreadable
// key, gives an empty string.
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

// Gives false on an unreadable public key, undecodable base64, or a signature that does not match.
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

// A 2048-bit RSA key returned as (private PEM, public PEM); both are empty if generation fails.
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

// Checks that the keys belong together by signing a fixed text with the private key and verifying
// it with the public one.
bool rsaKeysMatch(std::string_view privateKeyPem, std::string_view publicKeyPem) {
    auto signature = rsaSha256Sign(privateKeyPem, "quelvo-key-check");
    return !signature.empty() && rsaSha256Verify(publicKeyPem, "quelvo-key-check", signature);
}

// Letters, digits and "-_.~" are kept; every other byte, including space, becomes "%XX" with
// upper-case hex. Pairs come in map order. Example: {a: "x y"} gives "a=x%20y".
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

// Pairs without "=" are dropped, a repeated key keeps its last value, and "+" decodes to a space.
// A "%" not followed by two hex digits stays as it is.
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

// Function-local statics are created once, on first call, and live for the whole program. The list
// order is the order platformChannels offers the channels in.
const std::vector<const PayProvider*>& allProviders() {
    static const WxpayProvider wxpay;
    static const AlipayProvider alipay;
    static const HuifuProvider huifu;
    static const DouyinProvider douyin;
    static const std::vector<const PayProvider*> list{&wxpay, &alipay, &huifu, &douyin};
    return list;
}

// A linear search by channel code; an unknown code gives nullptr, which every caller checks.
const PayProvider* providerFor(std::string_view channel) {
    for (const auto* p : allProviders())
        if (p->channel() == channel)
            return p;
    return nullptr;
}

} // namespace qvo::billing
