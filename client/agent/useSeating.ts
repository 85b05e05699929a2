import { ref, computed, type Ref } from 'vue';
import { DEFAULT_MAX_COLLEAGUES, findMySeat, seatActions } from './seating';
import type { ColleagueCandidate, Conversation, Participant, ParticipantsResponse } from './types';

export interface SeatingDeps {
  current: Ref<Conversation | null>;
  members: Ref<Participant[]>;
  role: string;
  uid: number;
  nickname: string;
  participants(id: string): Promise<ParticipantsResponse>;
  add(id: string, userId: number): Promise<ParticipantsResponse>;
  remove(id: string, userId: number): Promise<ParticipantsResponse>;
  join(id: string): Promise<ParticipantsResponse>;
  leave(id: string): Promise<ParticipantsResponse>;
  colleagues(): Promise<ColleagueCandidate[]>;
  reloadList(): Promise<void>;
  alert(text: string): void;
  confirm(text: string): Promise<boolean>;
  errorText(e: unknown): string;
}

/** Several agents on one conversation: the seating button, its dialog and their calls. */
export function useSeating(deps: SeatingDeps) {
  const maxColleagues = ref(DEFAULT_MAX_COLLEAGUES);
  const dialogOpen = ref(false);
  const loading = ref(false);
  const busy = ref(false);
  const showCandidates = ref(false);
  const candidatesLoading = ref(false);
  const candidates = ref<ColleagueCandidate[]>([]);

  const mine = computed(() => findMySeat(deps.members.value, deps.uid, deps.nickname));
  const active = computed(() => deps.current.value?.status === 'active');
  const actions = computed(() => seatActions(mine.value, deps.role, active.value));

  function isSeated(userId: number): boolean {
    return deps.members.value.some((m) => Number(m.user_id) === Number(userId));
  }

  /** Reloads the open conversation's participants; dropped when another conversation is open by then. */
  async function reloadParticipants(): Promise<void> {
    const id = deps.current.value?.session_id;
    if (!id) return;
    try {
      const res = await deps.participants(id);
      if (deps.current.value?.session_id !== id) return;
      if (Array.isArray(res.members)) deps.members.value = res.members;
      maxColleagues.value = typeof res.max_colleagues === 'number' ? res.max_colleagues : DEFAULT_MAX_COLLEAGUES;
    } catch {
      /* keep what is shown */
    }
  }

  async function openDialog(): Promise<void> {
    dialogOpen.value = true;
    showCandidates.value = false;
    loading.value = true;
    await reloadParticipants();
    loading.value = false;
  }

  function closeDialog(): void {
    dialogOpen.value = false;
    showCandidates.value = false;
  }

  async function toggleCandidates(): Promise<void> {
    if (showCandidates.value) {
      showCandidates.value = false;
      return;
    }
    showCandidates.value = true;
    candidatesLoading.value = true;
    candidates.value = [];
    try {
      candidates.value = await deps.colleagues();
    } catch (e) {
      deps.alert(`同事列表加载失败：${deps.errorText(e) || '网络错误'}`);
    } finally {
      candidatesLoading.value = false;
    }
  }

  /** Runs one seating change; members come from the answer (kept when it carries none). */
  async function change(what: string, run: (id: string) => Promise<ParticipantsResponse>, reloadList: boolean): Promise<void> {
    const id = deps.current.value?.session_id;
    if (!id || busy.value) return;
    busy.value = true;
    try {
      const res = await run(id);
      if (deps.current.value?.session_id === id && Array.isArray(res.members)) deps.members.value = res.members;
      if (reloadList) void deps.reloadList();
    } catch (e) {
      deps.alert(`${what}失败：${deps.errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  async function pick(candidate: ColleagueCandidate): Promise<void> {
    if (isSeated(candidate.user_id)) return;
    await change('邀请', (id) => deps.add(id, candidate.user_id), true);
  }

  const join = () => change('加入协作', deps.join, true);

  async function leave(): Promise<void> {
    if (!(await deps.confirm('确认退出本次会话协作？退出后不再接收该会话消息。'))) return;
    await change('退出协作', deps.leave, true);
  }

  async function remove(member: Participant): Promise<void> {
    if (!(await deps.confirm(`确认将「${member.name}」移出本次会话协作？`))) return;
    await change('移出', (id) => deps.remove(id, member.user_id), false);
  }

  return {
    maxColleagues,
    dialogOpen,
    loading,
    busy,
    showCandidates,
    candidatesLoading,
    candidates,
    mine,
    actions,
    isSeated,
    reloadParticipants,
    openDialog,
    closeDialog,
    toggleCandidates,
    pick,
    join,
    leave,
    remove,
  };
}

export type Seating = ReturnType<typeof useSeating>;
