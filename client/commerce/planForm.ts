// The plan catalogue form: prices typed in yuan, features as comma-separated text.
import type { PlanBody } from './billingApi';

export interface PlanForm {
  code: string;
  name: string;
  monthly: string | number;
  yearly: string | number;
  agents: number;
  channels: number;
  sessions: number;
  kb: number;
  features: string;
}

/** Yuan text → fen, rounded; empty is 0. */
export function fenOf(yuan: string | number): number {
  const n = Number(String(yuan ?? '').trim() || 0);
  return Number.isFinite(n) ? Math.round(n * 100) : 0;
}

export function planBody(f: PlanForm, active: boolean): PlanBody {
  const features = f.features
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  return {
    code: f.code.trim(),
    name: f.name.trim(),
    price_monthly: fenOf(f.monthly),
    price_yearly: fenOf(f.yearly),
    max_agents: Number(f.agents) || 0,
    max_channels: Number(f.channels) || 0,
    max_sessions: Number(f.sessions) || 0,
    kb_limit: Number(f.kb) || 0,
    active,
    features,
    featuresText: f.features,
  };
}
