/*! Quelvo智能客服 · 网站悬浮客服 widget.js
 * 接入：在页面中引入本脚本，配置（可选）写在 window.QVO_CONFIG 中。两种顺序都可以，
 * 配置在页面解析完成后才读取：
 *   1) <script>window.QVO_CONFIG = { companyId: 1 };</script>
 *      <script src="https://客服服务地址/widget.js"></script>
 *   2) <script src="https://客服服务地址/widget.js" data-company="1"></script>
 *      <script>window.QVO_CONFIG = { companyId: 1 };</script>
 * 选项（全部可省略，页面配置优先于「客服窗口设置」）：
 *   chatUrl     聊天页地址，可带参数（默认 脚本所在源 + /chat）
 *   companyId   租户 ID（默认 data-company，其次 chatUrl 的 company / company_id，再次 1）
 *   channelId   渠道 ID，叠加该渠道的窗口设置
 *   configUrl   窗口设置地址（默认 脚本所在源 + /api/chat/widget-config；null = 不拉取）
 *   accentColor 悬浮按钮颜色（默认 #2563eb）
 *   bgColor     窗口背景色，"transparent" = 透明
 *   position    bottom-right | bottom-left | top-right | top-left
 *   offsetX / offsetY  距边缘 px（0-200，默认 24）
 *   logo        悬浮图标：emoji/文字 或 http(s) 图片地址（默认 🤖）
 *   bubbleText  悬停提示（默认 在线客服）
 *   autoOpen    自动打开延迟毫秒，0 = 不自动打开
 *   embed       0 = 聊天页不铺满窗口
 *   lang        拉取设置时的语言（默认 zh）
 * 未填写的地址一律以本脚本所在的源为准（取不到时用当前页面的源）。
 */
import { load } from './loader';

load();
