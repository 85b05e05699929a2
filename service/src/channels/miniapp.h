#pragma once
// Mini-program clients talk to their channel directly: the client's login code is exchanged with the
// platform for the user's openid, and the service answers a sealed session bound to the channel and
// that openid; sending and polling take the session, never a bare openid from the request.
#include "http/router.h"

#include <string>
#include <vector>

namespace qvo::channels {

// Where the platforms' login APIs are reached (tests point them at a local fake platform).
struct MiniappApiBases {
    std::string wechat = "https://api.weixin.qq.com";
    std::string douyin = "https://developer.toutiao.com";
    std::string alipay = "https://openapi.alipay.com/gateway.do";
};
MiniappApiBases& miniappApiBases();

std::vector<http::Route> miniappRoutes();

} // namespace qvo::channels
