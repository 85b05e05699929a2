// Texts of the visitor chat page and its integration help, in Chinese and English.

export type Lang = 'zh' | 'en';

const zh = {
  title: 'Quelvo智能客服',
  statusAi: 'AI 智能应答中',
  statusActive: '人工客服在线',
  statusWaiting: '正在为您接通人工',
  statusClosed: '会话已结束',
  tag: '✆ 7×24 服务',
  needHelp: '需要人工帮助？我们随时为您服务',
  transfer: '转人工',
  queuing: '排队中...',
  phonePlaceholder: '手机号（选填，用于接收人工通知）',
  getCode: '获取验证码',
  resend: 's后重发',
  codePlaceholder: '验证码',
  bind: '绑定',
  bound: '已绑定',
  change: '更换',
  phoneErr: '请输入正确的手机号',
  bindPhoneTip: '绑定手机号后为您转接人工客服',
  agentJoined: '已接入人工客服「{a}」',
  agentEnded: '人工客服已结束本次会话，感谢您的咨询。',
  transferToAgent: '已为您转接人工客服，请稍候...',
  quickLabel: '猜您想问',
  inputPlaceholder: '请输入您的问题',
  listen: '正在聆听，请说话...',
  waitingPlaceholder: '已排队，人工客服将尽快接入...',
  send: '发送',
  voiceInput: '语音输入',
  attach: '发送文件',
  micFail: '无法访问麦克风，请检查浏览器权限',
  asrFail: '语音识别失败：',
  uploadFail: '文件上传失败：',
  fileTooLarge: '文件不能超过 50MB',
  codeErr6: '请输入 6 位验证码',
  rateTitle: '本次服务体验如何？',
  rateSub: '您的评价将帮助我们做得更好',
  ratePlaceholder: '说说您的建议（选填）',
  rateNeedStar: '请先点击星星选择评分',
  rateThanks: '感谢您的评价！',
  submitRate: '提交评价',
  endSession: '结束会话',
  endSessionTip: '结束本次咨询',
  endConfirm: '确认结束本次会话？',
  confirm: '确定',
  cancel: '取消',
  sessionEnded: '本次会话已结束，感谢您的咨询。',
  restart: '重新咨询',
  restartTip: '重新开始一轮咨询',
  restarting: '开启中…',
  closedPlaceholder: '本次咨询已结束，点右上角「重新咨询」继续咨询',
  embedHelp: '接入说明',
  reconnecting: '连接中断，正在自动重连…',
  reconnectFail: '第 {n} 次重连未成功，持续重试中…',
  reconnected: '已重新连接，您可以继续咨询',
  tooManyWindows: '本次咨询已在太多窗口中打开，请关闭其他窗口，本窗口将自动重连',
  retryNow: '立即重试',
  msgQueued: '网络不稳定，消息已暂存，恢复后自动发送',
  sending: '发送中…',
  sendFailed: '发送失败',
  retrySend: '重发',
};

export type TextKey = keyof typeof zh;

const en: Record<TextKey, string> = {
  title: 'Quelvo AI Service',
  statusAi: 'AI Assistant Online',
  statusActive: 'Human Agent Online',
  statusWaiting: 'Connecting to Agent',
  statusClosed: 'Session ended',
  tag: '✆ 7×24 Support',
  needHelp: 'Need help? We are here for you',
  transfer: 'Agent',
  queuing: 'In Queue...',
  phonePlaceholder: 'Phone (optional, for agent notifications)',
  getCode: 'Get Code',
  resend: 's retry',
  codePlaceholder: 'Code',
  bind: 'Bind',
  bound: 'Bound',
  change: 'Change',
  phoneErr: 'Please enter a valid phone number',
  bindPhoneTip: 'Bind your phone number to reach a human agent',
  agentJoined: 'Connected to agent「{a}」',
  agentEnded: 'The agent has ended this session. Thank you for your inquiry.',
  transferToAgent: 'We are transferring you to a human agent, please wait...',
  quickLabel: 'You may ask',
  inputPlaceholder: 'Type your question',
  listen: 'Listening, please speak...',
  waitingPlaceholder: 'In queue, agent will join shortly...',
  send: 'Send',
  voiceInput: 'Voice input',
  attach: 'Attach file',
  micFail: 'Cannot access microphone, please check browser permissions',
  asrFail: 'Speech recognition failed: ',
  uploadFail: 'Upload failed: ',
  fileTooLarge: 'File must be under 50MB',
  codeErr6: 'Please enter the 6-digit code',
  rateTitle: 'How was your experience?',
  rateSub: 'Your feedback helps us improve',
  ratePlaceholder: 'Any suggestions (optional)',
  rateNeedStar: 'Please choose a star rating first',
  rateThanks: 'Thank you for your feedback!',
  submitRate: 'Submit',
  endSession: 'End',
  endSessionTip: 'End this chat',
  endConfirm: 'End this chat session?',
  confirm: 'OK',
  cancel: 'Cancel',
  sessionEnded: 'This session has ended. Thank you for contacting us.',
  restart: 'Re-consult',
  restartTip: 'Start another round of consultation',
  restarting: 'Starting…',
  closedPlaceholder: 'Session ended — click “Re-consult” at the top right to continue',
  embedHelp: 'Integration',
  reconnecting: 'Connection lost, reconnecting automatically…',
  reconnectFail: 'Retry #{n} failed, still trying…',
  reconnected: 'Reconnected. You can continue the conversation.',
  tooManyWindows: 'This conversation is open in too many windows. Close another window and this one reconnects.',
  retryNow: 'Retry now',
  msgQueued: 'Unstable network, message queued and will be sent once reconnected.',
  sending: 'Sending…',
  sendFailed: 'Failed to send',
  retrySend: 'Retry',
};

export type TextTables = Record<string, Record<string, string>>;

/** Looks a text up in a language (Chinese when the language has no table, the key when missing). */
export function lookup(tables: TextTables, lang: string, key: string, vars: { a?: string; n?: number | string } = {}): string {
  const table = tables[lang] || tables.zh;
  let s = table[key] ?? key;
  if (vars.a !== undefined) s = s.replace('{a}', vars.a);
  if (vars.n !== undefined) s = s.replace('{n}', String(vars.n));
  return s;
}

const TABLES: TextTables = { zh, en };

/** Texts of the chat page in the page language. */
export const text = (lang: string, key: string, vars?: { a?: string; n?: number | string }): string =>
  lookup(TABLES, lang, key, vars);

/** Language at start: the stored choice, else Chinese for a Chinese browser, else English. */
export function initialLang(stored: string | null, browserLang: string): Lang {
  if (stored === 'zh' || stored === 'en') return stored;
  return /^zh/i.test(browserLang || '') ? 'zh' : 'en';
}
