import type { Component } from 'vue';
import type { RouteRecordRaw } from 'vue-router';
import { inDesktopHost } from './flags';
import EmptyView from './EmptyView.vue';

type Loader = () => Promise<Component | { default: Component }>;

/**
 * Page modules, each loaded on demand. A view whose module is not part of this build resolves to an empty
 * view, so every route exists and shows an empty body until its page is written.
 */
const pageModules = import.meta.glob<{ default: Component }>([
  '../*/*.vue',
  '!../core/**',
  '!../**/components/**',
]);
const coreModules = import.meta.glob<{ default: Component }>(['./AgentLogin.vue']);

function view(file: string): Loader {
  const loader = pageModules[`../${file}`] ?? coreModules[`./${file.replace(/^core\//, '')}`];
  return loader ?? (() => Promise.resolve(EmptyView));
}

export interface AdminChild {
  path: string;
  view: string;
  file: string;
}

/** Children of /admin, rendered inside the admin frame. */
export const ADMIN_CHILDREN: readonly AdminChild[] = [
  { path: 'dashboard', view: 'Dashboard', file: 'analytics/Dashboard.vue' },
  { path: 'bi', view: 'BIReport', file: 'analytics/BIReport.vue' },
  { path: 'knowledge', view: 'Knowledge', file: 'knowledge/KnowledgeBase.vue' },
  { path: 'knowledge-categories', view: 'KnowledgeCategories', file: 'knowledge/KnowledgeCategories.vue' },
  { path: 'template-market', view: 'TemplateMarket', file: 'knowledge/TemplateMarket.vue' },
  { path: 'template-review', view: 'TemplateReview', file: 'knowledge/TemplateReview.vue' },
  { path: 'agents', view: 'Agents', file: 'admin/Agents.vue' },
  { path: 'groups', view: 'Groups', file: 'admin/Groups.vue' },
  { path: 'quick-replies', view: 'QuickReplies', file: 'agent/QuickReplies.vue' },
  { path: 'logs', view: 'Logs', file: 'analytics/Logs.vue' },
  { path: 'sms', view: 'Sms', file: 'integrations/Sms.vue' },
  { path: 'payments', view: 'Payments', file: 'commerce/Payments.vue' },
  { path: 'plan-store', view: 'PlanStore', file: 'commerce/PlanStore.vue' },
  { path: 'settings', view: 'Settings', file: 'settings/Settings.vue' },
  { path: 'tenants', view: 'Tenants', file: 'platform/Tenants.vue' },
  { path: 'intents', view: 'Intents', file: 'automation/Intents.vue' },
  { path: 'transfer-rules', view: 'TransferRules', file: 'automation/TransferRules.vue' },
  { path: 'site', view: 'SiteCMS', file: 'platform/SiteCMS.vue' },
  { path: 'channel-agent', view: 'ChannelAgent', file: 'platform/ChannelAgent.vue' },
  { path: 'quality', view: 'Quality', file: 'automation/Quality.vue' },
  { path: 'customers', view: 'Customer', file: 'crm/Customer.vue' },
  { path: 'deals', view: 'Deals', file: 'crm/Deals.vue' },
  { path: 'channels', view: 'Channels', file: 'channels/Channels.vue' },
  { path: 'channels/new', view: 'ChannelEdit', file: 'channels/ChannelEdit.vue' },
  { path: 'channels/:id/edit', view: 'ChannelEdit', file: 'channels/ChannelEdit.vue' },
  { path: 'platforms', view: 'Platforms', file: 'commerce/Platforms.vue' },
  { path: 'orders', view: 'Orders', file: 'commerce/Orders.vue' },
  { path: 'products', view: 'Products', file: 'commerce/Products.vue' },
  { path: 'bots', view: 'Bots', file: 'automation/Bots.vue' },
  { path: 'flows', view: 'FlowEditor', file: 'flows/FlowEditor.vue' },
  { path: 'suggestions', view: 'Suggestions', file: 'knowledge/KnowledgeOptimize.vue' },
  { path: 'tickets', view: 'Tickets', file: 'crm/Tickets.vue' },
  { path: 'openplatform', view: 'OpenPlatform', file: 'integrations/OpenPlatform.vue' },
  { path: 'voice-calls', view: 'VoiceCalls', file: 'integrations/VoiceCalls.vue' },
  { path: 'webhooks', view: 'Webhooks', file: 'integrations/Webhooks.vue' },
  { path: 'plans', view: 'Plans', file: 'commerce/Plans.vue' },
  { path: 'billing', view: 'Billing', file: 'commerce/Billing.vue' },
  { path: 'usage', view: 'Usage', file: 'commerce/Usage.vue' },
  { path: 'channel-review', view: 'ChannelReview', file: 'platform/ChannelReview.vue' },
];

export const WORKBENCH_ROLES = ['agent', 'admin'] as const;
export const ADMIN_ROLES = ['admin', 'superadmin'] as const;

export function buildRoutes(desktop: boolean = inDesktopHost): RouteRecordRaw[] {
  return [
    { path: '/', redirect: desktop ? '/agent' : '/chat' },
    { path: '/chat', name: 'chat', component: view('visitor/ChatPage.vue') },
    { path: '/register', name: 'register', component: view('admin/Register.vue') },
    { path: '/member', name: 'member', component: view('admin/MemberCenter.vue') },
    { path: '/forgot-password', name: 'forgotPassword', component: view('admin/ForgotPassword.vue') },
    { path: '/agent/login', name: 'agentLogin', component: view('core/AgentLogin.vue') },
    {
      path: '/agent',
      name: 'workbench',
      component: view('agent/Workbench.vue'),
      meta: { auth: true, roles: [...WORKBENCH_ROLES] },
    },
    { path: '/admin/login', name: 'adminLogin', component: view('admin/AdminLogin.vue') },
    {
      path: '/admin',
      component: view('admin/Layout.vue'),
      meta: { auth: true, roles: [...ADMIN_ROLES] },
      children: [
        { path: '', redirect: '/admin/dashboard' },
        ...ADMIN_CHILDREN.map((child) => ({ path: child.path, component: view(child.file), meta: { view: child.view } })),
      ],
    },
  ];
}
