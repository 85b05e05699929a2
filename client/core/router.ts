import { createRouter, createWebHistory, type Router } from 'vue-router';
import { buildRoutes } from './routes';
import { routeGuard } from './guard';

export function createAppRouter(): Router {
  const router = createRouter({ history: createWebHistory(), routes: buildRoutes() });
  router.beforeEach(routeGuard);
  // A page module that fails to load leaves the body empty; the failure is only logged.
  router.onError((error) => console.warn('[router] page failed to load:', error));
  return router;
}
