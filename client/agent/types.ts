/** Shapes of the workbench's data as the service sends them. Missing fields count as empty. */

export type ConversationStatus = 'waiting' | 'active' | 'closed' | string;

export interface Conversation {
  session_id: string;
  status: ConversationStatus;
  customer_name?: string;
  customer_phone?: string;
  source?: string;
  last_message?: string;
  unread?: number;
  wait_seconds?: number;
  rating?: number | null;
  rating_note?: string;
  created_at?: string;
  ended_at?: string;
  transferred?: boolean;
  /** The closing agent's summary ("分类：小结"). */
  summary?: string;
}

/** Per-conversation badges from the brief call. */
export interface ConversationBrief {
  tags?: string[];
  merged?: boolean;
  sources?: string[];
  lifecycle?: string;
}

export interface OrderNotice {
  status_text?: string;
  amount_fen?: number | null;
  item_name?: string;
  order_no?: string;
}

export interface CardAction {
  label?: string;
  url?: string;
}

export interface ProductCard {
  cover?: string;
  /** The catalogue's fields: cover address and price in fen. */
  cover_url?: string;
  price_fen?: number | null;
  title?: string;
  subtitle?: string;
  price?: number | string | null;
  unit?: string;
  tags?: string[];
  remark?: string;
  action?: CardAction | null;
}

export type MediaType = '' | 'image' | 'video' | 'audio' | 'file' | 'link' | string;

export interface Message {
  sender: 'customer' | 'agent' | 'ai' | 'system' | string;
  content?: string;
  content_original?: string;
  media_type?: MediaType;
  media_url?: string;
  file_name?: string;
  card?: ProductCard | null;
  order?: OrderNotice | null;
  agent_name?: string;
  created_at?: string;
  /** Page-only: live translation (filled by the translation aid). */
  tr?: string;
  trLoading?: boolean;
}

export interface Participant {
  user_id: number;
  name: string;
  role: 'owner' | 'colleague' | string;
  online?: boolean;
  joined_at?: string;
}

export interface ColleagueCandidate {
  user_id: number;
  nickname: string;
  group_name?: string;
  status?: string;
}

export interface VisitTrack {
  landing_page?: string;
  referer?: string;
  utm_source?: string;
  utm_medium?: string;
  utm_campaign?: string;
  ip?: string;
  user_agent?: string;
}

export interface HistoryResponse {
  session: Conversation;
  rating?: number | null;
  rating_note?: string;
  messages?: Message[];
  track?: VisitTrack | null;
  members?: Participant[];
}

export interface AgentStatusInfo {
  status?: string;
  active_sessions?: number;
}

export interface ParticipantsResponse {
  members?: Participant[];
  max_colleagues?: number;
}

export interface UploadAnswer {
  media_type?: string;
  url?: string;
  file_name?: string;
  size?: number;
}

/** Body of POST /agent/message. */
export interface OutgoingMessage {
  session_id: string;
  content: string;
  media_type: string;
  media_url?: string;
  file_name?: string;
  file_size?: number;
}
