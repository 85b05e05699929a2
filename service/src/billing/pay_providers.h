#pragma once
// One provider per payment method. A provider turns an order into what the payer needs (a code to
// scan, a cashier address) and checks a payment notification by the method's published signing
// scheme against the merchant's keys:
// - WeChat Pay (API v2): XML fields, sign = upper hex HMAC-SHA256 over "k=v&…&key=API_KEY" (keys
//   sorted, empty values and `sign` left out), keyed with the API key;
// - Alipay: form fields, sign = Base64 RSA2 (SHA256withRSA) over "k=v&…" (keys sorted, `sign` and
//   `sign_type` left out), checked with Alipay's public key (or the key of Alipay's public-key
//   certificate in certificate mode);
// - Huifu: form fields `resp_code`, `resp_data` (a JSON text) and `sign` = Base64 RSA (SHA256withRSA)
//   over the `resp_data` text, checked with Huifu's platform public key; requests sign the JSON of
//   their `data` (keys sorted) with the merchant's private key;
// - Douyin Pay (guaranteed transactions): JSON {timestamp, nonce, msg, type, msg_signature} with
//   msg_signature = SHA-1 hex of the sorted concatenation of the callback token, timestamp, nonce and
//   msg; requests carry sign = MD5 hex of the sorted request values and the SALT joined with "&".
// No real gateway is reachable from here: the sandbox gateway (sandbox_gateway.h) plays the provider's
// side with its own keys and sends notifications that these providers check like real ones.
#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qvo::billing {

using Fields = std::map<std::string, std::string>;

struct OrderForPayment {
    std::string orderNo;
    std::string subject;
    std::int64_t amount = 0; // fen
};

// A notification whose signature and merchant matched.
struct PaymentNotice {
    std::string orderNo;
    std::string tradeNo;
    std::int64_t amount = 0; // fen
    bool success = false;    // paid; false: the payment failed or the trade closed
};

class PayProvider {
public:
    virtual ~PayProvider() = default;
    virtual std::string channel() const = 0;
    virtual std::string label() const = 0;
    virtual std::string shortName() const = 0;
    // Credential fields that must all be present for the merchant to be complete.
    virtual std::vector<std::string> requiredFields() const = 0;
    // Every required field non-blank (after trimming) for the merchant's signing mode.
    virtual bool complete(const boost::json::object& merchant) const;
    // The merchant number the provider knows the merchant by (WeChat MCH ID, Alipay app id, Huifu ID, …).
    virtual std::string merchantId(const boost::json::object& merchant) const = 0;
    // A trade query for an order number, signed with the merchant's keys as the provider's API wants it.
    virtual Fields signQuery(const boost::json::object& merchant, const std::string& orderNo) const = 0;
    // The gateway's side: whether a query carries the merchant's id and its valid signature. `issued` is
    // the merchant as the gateway registered it.
    virtual bool verifyQuery(const Fields& query, const boost::json::object& issued) const = 0;
    // What the payer needs; cashierUrl is where this order is paid (the gateway's page).
    virtual boost::json::object payParams(const OrderForPayment& order, const std::string& cashierUrl) const = 0;
    // Nothing when the body is not a notification signed with the merchant's keys for its merchant.
    virtual std::optional<PaymentNotice> verify(std::string_view body, const boost::json::object& merchant) const = 0;
    // The gateway's side: a notification body for the order signed with the gateway's key.
    virtual std::string signNotice(const PaymentNotice& notice, const boost::json::object& merchant,
                                   const std::string& gatewayKey) const = 0;
    // The answer the gateway expects once a notification was handled.
    // `body` is the notification (some gateways want a field of it echoed).
    virtual std::string ack(bool ok, std::string_view body) const = 0;
    virtual std::string ackContentType() const = 0;
};

// The provider of a channel code, or null.
const PayProvider* providerFor(std::string_view channel);
// Every channel with a provider, in display order.
const std::vector<const PayProvider*>& allProviders();

// Signing helpers, public for tests that act as a gateway.
std::string wxpaySign(const Fields& fields, std::string_view apiKey);
std::string alipaySignContent(const Fields& fields);
std::string rsaSha256Sign(std::string_view privateKeyPem, std::string_view data); // Base64; empty on a bad key
bool rsaSha256Verify(std::string_view publicKeyPem, std::string_view data, std::string_view base64Signature);
// A new 2048-bit RSA key pair as PEM texts {private (PKCS#8), public (SubjectPublicKeyInfo)}.
std::pair<std::string, std::string> newRsaKeyPair();
// Whether the private key and the public key belong together (sign and verify a probe).
bool rsaKeysMatch(std::string_view privateKeyPem, std::string_view publicKeyPem);
// The public key (PEM) of a private key, of a public key, or of the first certificate of a PEM text;
// empty when the text holds none of these.
std::string publicKeyOf(std::string_view pem);
bool isPrivateKey(std::string_view pem);
// The SALT signature of Douyin Pay requests over the request's values.
std::string douyinSign(const Fields& fields, std::string_view salt);

std::string formEncode(const Fields& fields);
Fields formDecode(std::string_view body);

} // namespace qvo::billing
