// Predicts the cover's motion between status samples so that the disc moves
// smoothly although the panel reports its position only a few times a
// second. Pure: no DOM, no clock of its own (every call gets `now` in ms).
//
// Fractions are position / 270 clamped to 0..1, so 1 is closed. Sample times
// are the panel's 32-bit millisecond counter: differences wrap modulo 2^32.

export const FULL_TRAVEL = 270;
const LONGEST_GAP_MS = 5000;
const FIRST_SPEED = 1 / 7000; // a full travel in 7 s until one is measured

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
const sampleGap = (later, earlier) => (later - earlier) >>> 0;

export function fractionOf(position) {
  return clamp01(position / FULL_TRAVEL);
}

export class CoverMotion {
  constructor(period = 700) {
    this.P = period;
    this.clear();
  }

  // Forgets everything, the learned speeds included.
  clear() {
    this.valid = false;
    this.moving = false;
    this.direction = 0;
    this.anchor = 0;
    this.velocity = 0;
    this.at = 0;
    this.freshAt = 0;
    this.ramp = null; // {start, duration}
    this.sample = null; // {fraction, time}
    this.warmupUntil = 0;
    this.warmupSample = null;
    this.settle = null; // {from, to, start}
    this.stopRequested = false;
    this.recoveryPending = false;
    this.speeds = { open: 0, close: 0 };
    this.lastSpeed = FIRST_SPEED;
  }

  startSpeed(direction) {
    const learned = direction < 0 ? this.speeds.open : this.speeds.close;
    return learned !== 0 ? learned : this.lastSpeed;
  }

  // The prediction runs at most two periods past the last fresh sample.
  elapsed(now) {
    return Math.max(0, Math.min(now, this.freshAt + 2 * this.P) - this.at);
  }

  settleT(now) {
    return clamp01((now - this.settle.start) / this.P);
  }

  velocityAt(now) {
    if (this.settle) {
      const t = this.settleT(now);
      return ((this.settle.to - this.settle.from) * 6 * t * (1 - t)) / this.P;
    }
    if (now >= this.freshAt + 2 * this.P) return 0;
    if (this.ramp) {
      const k = Math.min(1, this.elapsed(now) / this.ramp.duration);
      return this.ramp.start + (this.velocity - this.ramp.start) * k;
    }
    return this.velocity;
  }

  valueAt(now) {
    if (this.settle) {
      const t = this.settleT(now);
      return this.settle.from + (this.settle.to - this.settle.from) * t * t * (3 - 2 * t);
    }
    const t = this.elapsed(now);
    let distance;
    if (this.ramp) {
      const d = this.ramp.duration;
      const u = Math.min(t, d);
      distance = this.ramp.start * u + ((this.velocity - this.ramp.start) * u * u) / (2 * d) + this.velocity * (t - u);
    } else {
      distance = this.velocity * t;
    }
    return clamp01(this.anchor + distance);
  }

  animating(now) {
    if (this.settle) return now - this.settle.start < this.P;
    return this.moving && this.velocity !== 0 && now < this.freshAt + 2 * this.P;
  }

  correcting(now) {
    return this.settle !== null && now - this.settle.start < this.P;
  }

  pause(now, displayed = this.valueAt(now)) {
    this.anchor = displayed;
    this.at = now;
    this.velocity = 0;
    this.ramp = null;
    this.moving = false;
    this.settle = null;
    this.warmupUntil = 0;
    this.warmupSample = null;
  }

  stop(now, displayed = this.valueAt(now)) {
    this.pause(now, displayed);
    this.stopRequested = true;
  }

  resume(now) {
    this.pause(now);
    this.stopRequested = false;
    this.recoveryPending = false;
  }

  // Repeated still samples do not restart an easing to the same value.
  easeTo(now, actual) {
    if (this.settle && this.settle.to === actual) return;
    const from = this.valueAt(now);
    this.anchor = actual;
    this.velocity = 0;
    this.ramp = null;
    this.at = now;
    this.settle = from !== actual ? { from, to: actual, start: now } : null;
  }

  storeSample(fraction, time) {
    this.sample = { fraction, time };
  }

  // Takes one status sample and answers the fraction to show now.
  update(position, moving, direction, sampleTime, now, stopConfirmed = !moving) {
    const actual = fractionOf(position);
    const current = this.valid ? this.valueAt(now) : actual;
    const fresh = this.sample === null || this.sample.time !== sampleTime;

    if (this.stopRequested) {
      // Samples from before the click are ignored; a new one corrects the
      // position without predicting beyond it.
      if (fresh) {
        this.easeTo(now, actual);
        this.storeSample(actual, sampleTime);
        this.recoveryPending = false;
        if (stopConfirmed) this.stopRequested = false;
      }
      this.valid = true;
      this.moving = false;
      this.direction = 0;
      return this.valueAt(now);
    }

    if (this.recoveryPending) {
      if (fresh) {
        this.easeTo(now, actual);
        this.storeSample(actual, sampleTime);
        this.freshAt = now;
        this.moving = moving;
        this.direction = moving ? direction : 0;
        this.valid = true;
        this.recoveryPending = false;
      }
      return this.valueAt(now);
    }

    const previous = this.sample;
    let dir = direction;
    if (!dir && previous) dir = Math.sign(actual - previous.fraction);
    if (!dir) dir = this.direction;
    const starting = !this.valid || !this.moving || dir !== this.direction;

    if (moving && !starting && fresh && previous && actual > 0 && actual < 1) {
      const gap = sampleGap(sampleTime, previous.time);
      const distance = dir * (actual - previous.fraction);
      if (gap > 0 && gap <= LONGEST_GAP_MS && distance > 0) {
        this.lastSpeed = distance / gap;
        if (dir < 0) this.speeds.open = this.lastSpeed;
        else this.speeds.close = this.lastSpeed;
      }
    }

    if (!moving) {
      if (this.settle) {
        this.easeTo(now, actual);
      } else {
        this.anchor = actual;
        this.velocity = 0;
        this.ramp = null;
        this.at = now;
      }
      this.warmupUntil = 0;
      this.warmupSample = null;
    } else if (starting) {
      this.anchor = actual;
      this.velocity = dir * this.startSpeed(dir);
      this.ramp = null;
      this.at = now;
      this.settle = null;
      this.warmupUntil = now + 2 * this.P;
      this.warmupSample = { fraction: actual, time: sampleTime };
    } else if (fresh && now >= this.warmupUntil) {
      const baseline = this.warmupSample || previous;
      const gap = sampleGap(sampleTime, baseline.time);
      const speed = gap > 0 && gap <= LONGEST_GAP_MS ? (actual - baseline.fraction) / gap : dir * this.startSpeed(dir);
      const rampStart = this.velocityAt(now);
      const duration = Math.min(200, this.P / 2);
      // Repay the error by the next sample, counting the ramp.
      const target = (speed * this.P + actual - current - (rampStart * duration) / 2) / (this.P - duration / 2);
      // When ahead, slow down over several samples rather than stop or reverse.
      const minimum = Math.max(0, dir * speed) / 4;
      this.velocity = dir * Math.max(minimum, dir * target);
      this.ramp = { start: rampStart, duration };
      this.anchor = current;
      this.at = now;
      this.settle = null;
      this.warmupUntil = 0;
      this.warmupSample = null;
    } else if (fresh) {
      // During the warm-up the deadline moves, the speed does not.
      this.anchor = current;
      this.at = now;
    }

    if (fresh || starting) this.freshAt = now;
    if (fresh || starting || !moving) this.storeSample(actual, sampleTime);
    this.valid = true;
    this.moving = moving;
    this.direction = moving ? dir : 0;
    return this.valueAt(now);
  }
}
