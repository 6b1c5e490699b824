// Test mode: failures injected per path (delay, hang, dropped connection, an
// error status, or a short body applied to the real answer).
import type { Socket } from "node:net";
import { ApiError, Ctx, Fault } from "./http";
import type { Service } from "./model";

export class FaultInjector {
  // Connections left hanging on purpose; a reset or the end of the service closes them.
  readonly hanging = new Set<Socket>();

  constructor(private readonly svc: Service) {}

  // Applies the first matching fault. True when the request has been answered
  // (or deliberately left unanswered) and must go no further.
  async apply(ctx: Ctx): Promise<boolean> {
    const fault = this.take(ctx);
    if (!fault) return false;
    if (fault.delayMs) await new Promise((r) => setTimeout(r, Math.min(fault.delayMs!, 120_000)));
    if (fault.hang) {
      const socket = ctx.req.socket;
      this.hanging.add(socket);
      socket.on("close", () => this.hanging.delete(socket));
      return true;
    }
    if (fault.drop) {
      ctx.req.socket.destroy();
      return true;
    }
    if (fault.status) {
      if (fault.body !== undefined) ctx.send(fault.status, fault.body, fault.contentType || "text/plain; charset=utf-8");
      else ctx.error(new ApiError(fault.status, fault.code || "HTTP_ERROR", fault.message || "Injected failure"));
      return true;
    }
    ctx.fault = fault; // short body and content type apply to the real answer
    return false;
  }

  closeHanging() {
    for (const s of this.hanging) s.destroy();
  }

  private take(ctx: Ctx): Fault | null {
    const faults = this.svc.faults;
    for (let i = 0; i < faults.length; i++) {
      const f = faults[i];
      const hit = f.path.endsWith("*") ? ctx.path.startsWith(f.path.slice(0, -1)) : ctx.path === f.path;
      if (!hit || (f.method && f.method.toUpperCase() !== ctx.method)) continue;
      if (f.times !== undefined) {
        f.times -= 1;
        if (f.times <= 0) faults.splice(i, 1);
      }
      return f;
    }
    return null;
  }
}
