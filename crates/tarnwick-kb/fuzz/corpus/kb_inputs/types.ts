export interface Shape {
  area(): number;
  name(): string;
}

export class Square implements Shape {
  area(): number {
    return 1;
  }
  name(): string {
    return "square";
  }
}

export function total(shapes: Shape[]): number {
  return shapes.length;
}
